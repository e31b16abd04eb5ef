// The time to list the serial ports of a fake device tree of 34 ttys (32
// legacy ports with no UART behind them, as distribution kernels register
// them, and 2 USB adapters), against the time the probe the program used
// before takes on the same tree: every candidate opened and set up, then
// closed, with the 20 ms pause after each. And the time of one open and
// close of a device as the program does it (the port set up, its queues
// emptied), against a bare open and close of the same device.
//
//   port_scan_bench
//
// Prints "figure NAME VALUE" lines: list_ttys, list_ms, list_cpu_ms (the
// CPU time of the list, in the program and the kernel), process_descriptors
// (the open descriptors of the machine's processes, which the in-use look
// walks), probe_ms, list_speedup (probe / list), probe_all_ms and
// list_speedup_all (the probe of every tty, as it was before legacy ports
// were left out), open_close_ms, open_close_bare_ms and
// open_close_ratio. Every list and every probe must find both USB ports
// (with their ids) and every open must succeed, or the figures are not
// printed and the exit status is 1.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "master/master_link.h"
#include "master/port_scan.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "settings/settings.h"

namespace {

double Milliseconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The CPU time of this thread so far, in the program and in the kernel for it.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Write(const std::string& path, const std::string& text) {
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

void Link(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) std::perror(link.c_str());
}

// <root>/sys/class/tty/ttyS0..31 (type 0) and ttyUSB0..1 in USB devices
// 1-1 and 1-2; every node in <root>/dev/ leads to a pseudo-terminal.
void MakeTree(const std::string& root, const std::string& legacy, const std::string usb[2]) {
  for (const char* f : {"", "/sys", "/sys/class", "/sys/class/tty", "/sys/devices", "/sys/devices/usb1", "/dev"})
    mkdir((root + f).c_str(), 0755);
  const std::string tty = root + "/sys/class/tty/";
  for (int i = 0; i < 32; ++i) {
    const std::string name = "ttyS" + std::to_string(i);
    mkdir((tty + name).c_str(), 0755);
    Link("../../devices/serial8250", tty + name + "/device");
    Write(tty + name + "/type", "0\n");
    Link(legacy, root + "/dev/" + name);
  }
  for (int i = 0; i < 2; ++i) {
    const std::string name = "ttyUSB" + std::to_string(i);
    const std::string device = root + "/sys/devices/usb1/1-" + std::to_string(i + 1);
    mkdir(device.c_str(), 0755);
    Write(device + "/idVendor", "0403\n");
    Write(device + "/idProduct", "6001\n");
    Write(device + "/serial", "A5028" + std::to_string(i) + "\n");
    Write(device + "/product", "FT232R USB UART\n");
    const std::string port = device + "/1-" + std::to_string(i + 1) + ":1.0/" + name;
    mkdir((device + "/1-" + std::to_string(i + 1) + ":1.0").c_str(), 0755);
    mkdir(port.c_str(), 0755);
    mkdir((tty + name).c_str(), 0755);
    Link(port, tty + name + "/device");
    Link(usb[i], root + "/dev/" + name);
  }
}

// The probe as the program made it before: the tty class entries with a
// device (legacy ports of UART type 0 left out, unless `everyTty`: the probe
// as it was when listing without opening was asked for), in natural order,
// each opened and set up at 38400 baud, closed, and 20 ms of pause after it.
std::vector<std::string> Probe(const std::string& ttyClass, const std::string& devices, bool everyTty = false) {
  std::vector<std::string> names, found;
  if (DIR* dir = opendir(ttyClass.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st{};
      if (lstat((ttyClass + name + "/device").c_str(), &st) != 0) continue;
      std::string type;
      PlatformError error;
      if (!everyTty && name.rfind("ttyS", 0) == 0 && ReadWholeFile(ttyClass + name + "/type", type, error) && type == "0\n")
        continue;
      names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const std::string& name : names) {
    if (SerialPort* port = OpenComPort(devices + name, 38400, 1024, 1024)) {
      found.push_back(devices + name);
      CloseComPort(port);
    }
    SleepMs(20);
  }
  return found;
}

// The open descriptors of the processes in /proc: the in-use look walks
// every one of them, so the list's time grows with their number.
int ProcessDescriptors() {
  int count = 0;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      if (DIR* fds = opendir((std::string("/proc/") + e->d_name + "/fd").c_str())) {
        while (dirent* f = readdir(fds))
          if (f->d_name[0] != '.') ++count;
        closedir(fds);
      }
    }
    closedir(proc);
  }
  return count;
}

int Pty(std::string& slave) {
  const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    std::perror("posix_openpt");
    std::exit(1);
  }
  slave = ptsname(m);
  return m;
}

}  // namespace

int main() {
  Settings = SettingsRecord();
  std::string legacy, usb[2];
  const int masters[3] = {Pty(legacy), Pty(usb[0]), Pty(usb[1])};
  char pattern[] = "/tmp/korvane-scan-XXXXXX";
  const std::string base = mkdtemp(pattern);
  MakeTree(base + "/tree", legacy, usb);
  UseDeviceRoot(base + "/tree");

  // The list and the probe in turns, so that the machine's load weighs on
  // both alike; the least of 15 each, since a shared machine only ever adds
  // to a time.
  std::vector<double> lists, listsCpu, probes;
  for (int round = 0; round < 15; ++round) {
    const double cpu0 = ThreadCpuMs();
    auto t0 = std::chrono::steady_clock::now();
    const std::vector<SerialPortInfo> ports = FindComPorts();
    lists.push_back(Milliseconds(t0));
    listsCpu.push_back(ThreadCpuMs() - cpu0);
    if (ports.size() != 2 || ports[0].vendorId != "0403" || ports[1].serialNumber != "A50281") {
      std::fprintf(stderr, "the list found %zu ports, not the 2 USB adapters\n", ports.size());
      return 1;
    }
    t0 = std::chrono::steady_clock::now();
    const std::vector<std::string> probed = Probe(PortScanTtyClassFolder, PortScanDeviceFolder);
    probes.push_back(Milliseconds(t0));
    if (probed.size() != 2) {
      std::fprintf(stderr, "the probe found %zu ports, not the 2 USB adapters\n", probed.size());
      return 1;
    }
  }
  // The probe of every tty (34 opens): the least of 3.
  std::vector<double> probesAll;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::string> probed = Probe(PortScanTtyClassFolder, PortScanDeviceFolder, true);
    probesAll.push_back(Milliseconds(t0));
    if (probed.size() != 34 || probed[32] != PortScanDeviceFolder + "ttyUSB0") {
      std::fprintf(stderr, "the probe of every tty opened %zu, not the 34 ttys\n", probed.size());
      return 1;
    }
  }
  const double probeAllMs = *std::min_element(probesAll.begin(), probesAll.end());
  const double listMs = *std::min_element(lists.begin(), lists.end());
  const double probeMs = *std::min_element(probes.begin(), probes.end());
  const double listCpuMs = *std::min_element(listsCpu.begin(), listsCpu.end());

  // One open and close without the pause, as the program does it and bare.
  const std::string device = PortScanDeviceFolder + "ttyUSB0";
  std::vector<double> opens, bare;
  for (int i = 0; i < 50; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    SerialPort* p = OpenComPort(device, 38400, 1024, 1024);
    if (!p) {
      std::fprintf(stderr, "can't open %s\n", device.c_str());
      return 1;
    }
    CloseComPort(p);
    opens.push_back(Milliseconds(t0));
    t0 = std::chrono::steady_clock::now();
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::perror(device.c_str());
      return 1;
    }
    close(fd);
    bare.push_back(Milliseconds(t0));
  }
  const double openMs = Median(opens);
  const double bareMs = Median(bare);
  std::printf("list of 34 ttys: %.3f ms; the probe of the same tree: %.1f ms\n", listMs, probeMs);
  std::printf("open and close: %.3f ms; bare: %.3f ms\n", openMs, bareMs);
  std::printf("figure list_ttys 34\n");
  std::printf("figure list_ms %.3f\n", listMs);
  std::printf("figure list_cpu_ms %.3f\n", listCpuMs);
  std::printf("figure process_descriptors %d\n", ProcessDescriptors());
  std::printf("figure probe_ms %.3f\n", probeMs);
  std::printf("figure list_speedup %.1f\n", probeMs / listMs);
  std::printf("figure probe_all_ms %.3f\n", probeAllMs);
  std::printf("figure list_speedup_all %.1f\n", probeAllMs / listMs);
  std::printf("figure open_close_ms %.3f\n", openMs);
  std::printf("figure open_close_bare_ms %.3f\n", bareMs);
  std::printf("figure open_close_ratio %.2f\n", openMs / bareMs);
  for (int m : masters) close(m);
  const std::string rm = "rm -rf " + base;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
