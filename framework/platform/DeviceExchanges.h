// Where device exchanges start: a seam for checks of which threads make them. The SDK's own exchanges
// reach it through the bridge (the real DeviceSdk installs the SDK's watch on it); a scripted framework
// reports the exchanges that its real counterpart makes on the caller's thread. Tests install an observer
// to check that the main thread never makes one.
#pragma once

namespace plat::DeviceExchanges {

// Called on the thread that starts the exchange, at its start.
using Observer = void (*)();
// Replaces the observer (null: none) and returns the one it replaces.
Observer setObserver(Observer observer);
// An exchange starts on this thread: the observer, if any, is told.
void starting();

}  // namespace plat::DeviceExchanges
