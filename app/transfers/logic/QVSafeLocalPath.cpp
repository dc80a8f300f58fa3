/*
 * Turns a root folder and a relative path into an open folder descriptor plus a checked path,
 * refusing links below the root. resolveUnder checks each component's name first, then opens the
 * folders one by one, each relative to its parent's descriptor, and hands the last descriptor to
 * the Resolved, which closes it when destroyed. The functions that take a folder descriptor act on
 * one name directly inside it, so they don't walk the path again. The name helpers build side-file
 * and numbered names that are cut, where too long, between UTF-8 characters.
 */
#include "transfers/logic/QVSafeLocalPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cerrno>
#include <utility>
#include <vector>

namespace qvsafe {

namespace {

// O_NOFOLLOW guards only the last component of a path, so these flags refuse links only when the
// name opened is a single component.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Resolved failed(PathFault fault, int error = 0) {
    Resolved r;
    r.fault = fault;
    r.error = error;
    return r;
}

// Why `name` in `parentFd` could not be opened as a folder without following a link.
PathFault classify(int parentFd, const std::string &name, int openError) {
    // The errno of the open doesn't reliably tell a link from a plain file, so the entry itself is
    // looked at again. It may have changed since then: a folder found here after an ENOENT still
    // counts as Missing.
    struct stat st {};
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? PathFault::Missing : PathFault::Io;
    if (S_ISLNK(st.st_mode)) return PathFault::Link;
    if (!S_ISDIR(st.st_mode)) return PathFault::InTheWay;
    return openError == ENOENT ? PathFault::Missing : PathFault::Io;
}

}  // namespace

// The length limit counts bytes, not characters. Both kinds of slash are refused, so an accepted
// name is always one component.
bool safeChildName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
        // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xc2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return false;
        }
    }
    return true;
}

// The suffixes take at most 9 bytes, so names up to 246 bytes stay whole. A longer one becomes at
// most 200 bytes of head, '~' and 32 hex digits: 233 bytes, 242 with the longest suffix. The
// digest covers the whole name, so long names that share a head still get different side files.
std::vector<std::string> downloadSideNames(std::string_view name) {
    static constexpr std::size_t kNameMax = 255, kLongestSuffix = sizeof ".qvc.uuid" - 1, kHead = 200;
    std::string base(name);
    if (name.size() + kLongestSuffix > kNameMax) {
        std::size_t head = kHead;
        while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
        const QByteArray digest =
            QCryptographicHash::hash(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())),
                                     QCryptographicHash::Md5)
                .toHex();
        base = std::string(name.substr(0, head)) + '~' + digest.toStdString();
    }
    return {base + ".qvc", base + ".qvc.cfg", base + ".qvc.uuid"};
}

// The number goes before the last dot: "a.tar.gz" with 2 gives "a.tar(2).gz". A folder has no
// extension, so "v1.2" with 1 gives "v1.2(1)".
std::string numberedName(std::string_view name, bool isFolder, int64_t n) {
    // The longest head of at most `max` bytes that does not end inside a UTF-8 sequence.
    const auto head = [](std::string_view s, std::size_t max) {
        if (s.size() <= max) return s.size();
        std::size_t k = max;
        while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        return k;
    };
    const std::size_t dot = isFolder ? std::string_view::npos : name.rfind('.');
    std::string_view stem = name.substr(0, dot), tail = dot == std::string_view::npos ? "" : name.substr(dot);
    const std::string number = "(" + std::to_string(n) + ")";
    if (stem.size() + number.size() + tail.size() > kMaxNameBytes) {
        // The stem is shortened first so that the extension survives. Only when the extension
        // alone exceeds the room does the stem become empty and the extension get cut too.
        const std::size_t room = kMaxNameBytes - number.size();
        stem = stem.substr(0, head(stem, room > tail.size() ? room - tail.size() : 0));
        if (stem.size() + tail.size() > room) tail = tail.substr(0, head(tail, room - stem.size()));
    }
    std::string out(stem);
    out += number;
    out += tail;
    return out;
}

bool safeChildName(const QString &name) {
    const QByteArray bytes = name.toUtf8();
    return safeChildName(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

Resolved::Resolved(Resolved &&other) noexcept
    : fault(other.fault),
      error(other.error),
      folderFd(std::exchange(other.folderFd, -1)),
      path(std::move(other.path)),
      name(std::move(other.name)) {}

Resolved &Resolved::operator=(Resolved &&other) noexcept {
    // Without this test a self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
        closeFd(folderFd);
        fault = other.fault;
        error = other.error;
        folderFd = std::exchange(other.folderFd, -1);
        path = std::move(other.path);
        name = std::move(other.name);
    }
    return *this;
}

Resolved::~Resolved() {
    closeFd(folderFd);
}

// An absent name gives None, since the file may still be created; so does an existing entry that
// is neither folder nor link. `error` is written only with Io.
PathFault fileFaultAt(int folderFd, const std::string &name, int *error) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return PathFault::Link;
        return S_ISDIR(st.st_mode) ? PathFault::InTheWay : PathFault::None;
    }
    if (errno == ENOENT) return PathFault::None;
    if (error) *error = errno;
    return PathFault::Io;
}

bool isLinkAt(int folderFd, const std::string &name) {
    struct stat st {};
    return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// An entry that is already gone counts as removed. A link is unlinked itself and its target left
// alone.
bool removeTreeAt(int folderFd, const std::string &name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT;
    const int fd = ::openat(folderFd, name.c_str(), kFolderFlags);
    if (fd < 0) return false;
    // On success the stream owns `fd`, and closedir closes it; on failure it must be closed here.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // The names are gathered before anything is deleted, because removing entries during a readdir
    // pass may change what it returns.
    std::vector<std::string> children;
    while (const dirent *e = ::readdir(dir)) {
        const std::string child = e->d_name;
        if (child != "." && child != "..") children.push_back(child);
    }
    bool ok = true;
    // The call stands before `&& ok` so that the remaining children are still tried after one
    // fails.
    for (const std::string &child : children) ok = removeTreeAt(::dirfd(dir), child) && ok;
    ::closedir(dir);
    return ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

Resolved resolveUnder(const std::string &root, std::string_view rel, Target target, Create create) {
    if (root.empty() || root.front() != '/') return failed(PathFault::BadRoot);
    // The root is the user's choice and may itself lie behind a link; below it nothing is followed.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(PathFault::BadRoot, errno);

    std::vector<std::string> parts;
    // Empty components are dropped: "a//b/" gives "a" and "b", and a leading slash still stays
    // under the root.
    for (std::size_t at = 0; at <= rel.size();) {
        std::size_t end = rel.find('/', at);
        if (end == std::string_view::npos) end = rel.size();
        if (end > at) parts.emplace_back(rel.substr(at, end - at));
        at = end + 1;
    }
    // All names are checked before the walk, so a bad one late in the path leaves no folders
    // created.
    for (const std::string &p : parts) {
        if (!safeChildName(p)) {
            closeFd(fd);
            return failed(PathFault::BadName);
        }
    }

    Resolved out;
    out.path = root;
    while (out.path.size() > 1 && out.path.back() == '/') out.path.pop_back();
    // A file needs at least one component; for a folder, an empty `rel` means the root itself.
    if (target == Target::File) {
        if (parts.empty()) {
            closeFd(fd);
            return failed(PathFault::BadName);
        }
        out.name = parts.back();
        parts.pop_back();
    }
    auto append = [&out](const std::string &part) {
        if (out.path != "/") out.path += '/';
        out.path += part;
    };
    for (const std::string &part : parts) {
        int next = ::openat(fd, part.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create == Create::Folders) {
            // Made here, in the parent already opened; a link that appears meanwhile is still refused
            // by the open that follows.
            if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
                // Saved first, because closing the descriptor may overwrite errno.
                const int e = errno;
                closeFd(fd);
                return failed(PathFault::Io, e);
            }
            next = ::openat(fd, part.c_str(), kFolderFlags);
        }
        if (next < 0) {
            const int e = errno;
            const PathFault why = classify(fd, part, e);
            closeFd(fd);
            return failed(why, why == PathFault::Io ? e : 0);
        }
        // The parent is released only once its child is open.
        closeFd(fd);
        fd = next;
        append(part);
    }
    if (target == Target::File) {
        int e = 0;
        if (const PathFault why = fileFaultAt(fd, out.name, &e); why != PathFault::None) {
            closeFd(fd);
            return failed(why, e);
        }
        append(out.name);
    }
    // From here the result owns the descriptor; each failure return above closes it itself.
    out.folderFd = fd;
    return out;
}

Resolved resolveUnder(const QString &root, const QString &rel, Target target, Create create) {
    const QByteArray r = root.toUtf8(), p = rel.toUtf8();
    return resolveUnder(std::string(r.constData(), static_cast<std::size_t>(r.size())),
                        std::string_view(p.constData(), static_cast<std::size_t>(p.size())), target, create);
}

}  // namespace qvsafe
