// Installs the movie and music players as the windows the file views open.
#pragma once

class ZRPlayers final {
  public:
    ZRPlayers() = delete;
    static void install();
};
