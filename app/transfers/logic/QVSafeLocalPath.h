// Names that come from a device and become local file or folder names, and local paths built from them.
// A device may list any bytes as a name; only a plain child name may reach the disk, and folders on the
// way to a target are opened one at a time relative to their parent, never through a symbolic link, so
// that nothing is read, made or written outside the folder the user chose. Plain POSIX, any thread.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvsafe {

// Longest child name in bytes (UTF-8): what the file systems in use take (NAME_MAX). A download's side
// files take a short name of their own when the name leaves no room for ".qvc.uuid", and a clash number
// cuts the name before it, so every name the system allows can download.
inline constexpr std::size_t kMaxNameBytes = 255;

// True for a name that can stand as one child of a local folder: not empty, not "." or "..", no "/",
// no "\\", no NUL, no control character (C0, DEL, C1) and at most kMaxNameBytes bytes.
bool safeChildName(std::string_view name);
bool safeChildName(const QString &name);

enum class PathFault {
    None,
    BadRoot,   // the root is not an absolute path of an existing folder
    BadName,   // a component fails safeChildName
    Link,      // a symbolic link on the way (or as the final file)
    InTheWay,  // something other than a folder on the way, or a folder where the file goes
    Missing,   // a folder on the way does not exist and was not to be made
    Io,        // the system refused (permissions, space): `error` holds errno
};

// What `resolveUnder` found. Owns the descriptor of the last folder reached (closed on destruction).
class Resolved {
  public:
    Resolved() = default;
    Resolved(Resolved &&other) noexcept;
    Resolved &operator=(Resolved &&other) noexcept;
    Resolved(const Resolved &) = delete;
    Resolved &operator=(const Resolved &) = delete;
    ~Resolved();

    bool ok() const { return fault == PathFault::None; }

    PathFault fault = PathFault::None;
    int error = 0;      // errno of an Io fault
    int folderFd = -1;  // the folder reached (for a file: the folder that holds it)
    std::string path;   // root + the checked components, "/" between, no trailing "/"
    std::string name;   // the final file's name (empty when resolving a folder)
};

enum class Target {
    Folder,  // every component is a folder
    File,    // the last component names a file in the folder before it; it need not exist
};
enum class Create { No, Folders };

// Walks `rel` ("/" separated; empty components are skipped) below the folder `root` (absolute; the
// user's own choice, taken as it stands). Each component passes safeChildName and is opened with
// O_NOFOLLOW relative to its parent; with Create::Folders a missing folder is made with mkdirat in that
// parent. A final file that exists must not be a link or a folder.
Resolved resolveUnder(const std::string &root, std::string_view rel, Target target = Target::Folder,
                      Create create = Create::No);
Resolved resolveUnder(const QString &root, const QString &rel, Target target = Target::Folder,
                      Create create = Create::No);

// What stands in the way of writing the file `name` inside the folder `folderFd`: None when nothing or a
// file is there, Link for a symbolic link (not followed), InTheWay for a folder, Io (errno in `*error`)
// when the system cannot tell.
PathFault fileFaultAt(int folderFd, const std::string &name, int *error = nullptr);

// True when `name` inside the folder `folderFd` is a symbolic link (not followed).
bool isLinkAt(int folderFd, const std::string &name);

// The names of the side files the SDK keeps beside a download named `name` until it is whole (its data,
// its resume record and its id file), as it names them on disk: `name` and the suffix, or, for a name too
// long for its suffixes, its head of at most 200 bytes (whole UTF-8 characters), "~" and the MD5 of the
// whole name in hex, then the suffix.
std::vector<std::string> downloadSideNames(std::string_view name);

// The name a clash gives `name` the `n`th time (n >= 1), as the SDK names a download's file when its name
// is taken: "stem(n).ext" (the number before the last "."; a folder's or a name without "." takes it at its
// end: "name(n)"). A result that would pass kMaxNameBytes is cut to fit, first the part before the number,
// then the extension's tail, never inside a UTF-8 character, so that the name the row shows is the one the
// disk holds.
std::string numberedName(std::string_view name, bool isFolder, int64_t n);

// Removes `name` from the folder `folderFd`: a link or a file itself, a folder with everything in it,
// each level opened relative to the one above without following a link (a link inside is removed, never
// what it names). True when nothing of it is left.
bool removeTreeAt(int folderFd, const std::string &name);

}  // namespace qvsafe
