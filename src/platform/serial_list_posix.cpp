// The serial ports of a POSIX system, listed without opening any of them.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "platform/serial.h"

namespace {

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string DevicePath(const std::string& name) { return name.find('/') != std::string::npos ? name : "/dev/" + name; }

// The first line of a small sysfs attribute, without its line break; "" when
// it can't be read.
std::string ReadAttribute(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[256];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return "";
  std::string value(text, static_cast<size_t>(n));
  const size_t end = value.find_first_of("\r\n");
  if (end != std::string::npos) value.resize(end);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

std::string UpperHex(std::string id) {
  for (char& c : id)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return id;
}

std::string GroupName(gid_t gid) {
  if (const group* g = getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

#if !defined(__APPLE__)
// True when the serial core reports no UART at all ("0"); a file that can't
// be read says nothing, and the port is listed.
bool UartTypeIsNone(const std::string& typeFile) {
  const std::string type = ReadAttribute(typeFile);
  return type == "0";
}

// Fills the USB details of `port` from the USB device above its tty device:
// a usb-serial port sits two levels below it (device, interface, port), a
// CDC-ACM port one (device, interface). Attributes that are missing stay "".
void ReadUsbDetails(const std::string& deviceLink, SerialPortInfo& port) {
  char resolved[PATH_MAX];
  if (!realpath(deviceLink.c_str(), resolved)) return;
  std::string folder = resolved;
  std::string interfaceName;
  for (int level = 0; level < 4 && folder.size() > 1; ++level) {
    if (interfaceName.empty()) interfaceName = ReadAttribute(folder + "/interface");
    const std::string vendor = ReadAttribute(folder + "/idVendor");
    if (!vendor.empty()) {
      port.vendorId = UpperHex(vendor);
      port.productId = UpperHex(ReadAttribute(folder + "/idProduct"));
      port.serialNumber = ReadAttribute(folder + "/serial");
      port.manufacturer = ReadAttribute(folder + "/manufacturer");
      port.product = ReadAttribute(folder + "/product");
      port.description = !port.product.empty()        ? port.product
                         : !interfaceName.empty()     ? interfaceName
                         : !port.manufacturer.empty() ? port.manufacturer + " serial port"
                                                      : "USB serial port";
      return;
    }
    folder.erase(folder.find_last_of('/'));
  }
}
#endif

// Who holds which device. Opening a port to find out would raise DTR and
// RTS on its first open and drop them again on the last close (HUPCL): the
// auto-reset circuit of an Arduino-style master restarts the board on that
// edge. So would a flock or TIOCEXCL probe, since both need a descriptor of
// the port. Instead the holders are looked for from outside: the open
// descriptors of the processes this user may see (/proc/<pid>/fd; root sees
// every one). Where some process could not be seen, the locks the kernel
// keeps (/proc/locks, which every user can read) tell of flock and fcntl
// locks on the device by other users' programs; that file is read only
// then, as each read of it waits for the kernel to stop all file locking
// for a moment (milliseconds). A port held by another user's program that
// takes no lock is not seen; opening it then says it is in use.
#if defined(__linux__)
struct DirEntry {  // what getdents64 fills in
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Calls `each` with the name of every entry of the open folder `folder`
// that starts with a digit from `first` on (raw getdents64: no other call).
template <typename Each>
void ForEachNumberedEntry(int folder, char first, Each each) {
  alignas(8) char entries[16384];
  // The kernel fills the buffer while entries fit: one that came back with
  // room for the longest entry to spare held the last of them, and the call
  // that would say so is saved.
  constexpr long kRoom = static_cast<long>(sizeof entries) - static_cast<long>(sizeof(DirEntry)) - 256;
  for (long n; (n = syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const DirEntry*>(entries + at);
      at += e->reclen;
      if (e->name[0] >= first && e->name[0] <= '9') each(e->name);
    }
    if (n < kRoom) break;
  }
}
#endif

struct Holders {
  bool scanned = false;
  bool sawEveryProcess = true;
  bool locksRead = false;
  std::set<std::string> openPaths;                      // descriptor targets ("/dev/ttyUSB0")
  std::set<std::pair<unsigned long long, ino_t>> locks;  // (device, inode) of locked files

#if defined(__linux__)
  // The targets of the descriptors in the open /proc/<pid>/fd folder `fds`
  // that are device nodes: sockets, pipes and files are passed over.
  void AddDeviceTargets(int fds) {
    ForEachNumberedEntry(fds, '0', [&](const char* name) {
      char target[PATH_MAX];
      const ssize_t length = readlinkat(fds, name, target, sizeof target - 1);
      if (length > 5 && std::memcmp(target, "/dev/", 5) == 0) openPaths.emplace(target, static_cast<size_t>(length));
    });
  }
#endif

  void ScanDescriptors() {
    scanned = true;
#if defined(__linux__)
    // Raw getdents64 over descriptors relative to /proc: four calls a
    // process and one a descriptor, as few as the walk can take.
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
      sawEveryProcess = false;
      return;
    }
    ForEachNumberedEntry(proc, '1', [&](const char* pid) {
      char fdFolder[64];
      std::snprintf(fdFolder, sizeof fdFolder, "%s/fd", pid);
      const int fds = openat(proc, fdFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fds < 0) {
        if (errno != ENOENT) sawEveryProcess = false;  // another user's process (ENOENT: gone)
        return;
      }
      AddDeviceTargets(fds);
      close(fds);
    });
    close(proc);
#else
    sawEveryProcess = false;
#endif
  }

  void ReadLocks() {
    locksRead = true;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:1039 0 EOF": the numbers of the
    // locked file's filesystem (hex major:minor) and its inode.
    FILE* f = std::fopen("/proc/locks", "re");
    if (!f) return;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned major = 0, minor = 0;
      unsigned long long inode = 0;
      char kind[32], mode[32], access[32];
      long pid = 0;
      const char* at = std::strchr(line, ':');
      if (!at) continue;
      if (std::sscanf(at + 1, " %31s %31s %31s %ld %x:%x:%llu", kind, mode, access, &pid, &major, &minor, &inode) == 7)
        locks.emplace(static_cast<unsigned long long>(makedev(major, minor)), static_cast<ino_t>(inode));
    }
    std::fclose(f);
  }

  bool Hold(const std::string& node, const struct stat& st) {
    if (!scanned) ScanDescriptors();
    char resolved[PATH_MAX];
    if (realpath(node.c_str(), resolved) && openPaths.count(resolved)) return true;
    // A lock needs an open descriptor: where every process was seen, the
    // locks can tell nothing more.
    if (sawEveryProcess) return false;
    if (!locksRead) ReadLocks();
    return locks.count({static_cast<unsigned long long>(st.st_dev), st.st_ino}) > 0;
  }
};

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(int32_t maxPortNumber, const std::string& ttyClassFolder,
                                            const std::string& deviceFolder) {
  std::vector<SerialPortInfo> ports;
  if (maxPortNumber < 1) return ports;
  const std::string ttyClass = WithSlash(ttyClassFolder);
  const std::string devices = WithSlash(deviceFolder);
#if defined(__APPLE__)
  const std::string listed = devices;
#else
  const std::string listed = ttyClass;
#endif
  std::vector<std::string> names;
  if (DIR* dir = opendir(listed.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
#if defined(__APPLE__)
      if (name.rfind("cu.", 0) != 0) continue;
#else
      // Only entries backed by a device: virtual consoles and ptys have none.
      struct stat link{};
      if (lstat((ttyClass + name + "/device").c_str(), &link) != 0) continue;
      // Kernels register ttyS0 to ttyS31 whether a UART is there or not;
      // the empty ones say type 0.
      if (name.rfind("ttyS", 0) == 0 && UartTypeIsNone(ttyClass + name + "/type")) continue;
#endif
      names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end(), NaturalLess);

  Holders holders;
  for (const std::string& name : names) {
    if (ports.size() >= static_cast<size_t>(maxPortNumber)) break;
    SerialPortInfo port;
    port.name = devices + name;
    // A device the system has not made a node for (yet), or a name that is
    // no character device, is no port to offer.
    struct stat st{};
    if (stat(port.name.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
#if !defined(__APPLE__)
    ReadUsbDetails(ttyClass + name + "/device", port);
#endif
    if (port.description.empty()) port.description = "Serial port";
    // access() asks the kernel without opening the device.
    if (access(port.name.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
      port.state = SerialPortInfo::State::NoPermission;
      port.group = GroupName(st.st_gid);
    } else if (holders.Hold(port.name, st)) {
      port.state = SerialPortInfo::State::InUse;
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

std::string SerialPortGroup(const std::string& name) {
  struct stat st{};
  if (name.empty() || stat(DevicePath(name).c_str(), &st) != 0) return "";
  return GroupName(st.st_gid);
}
