// PurlowFilter: the filter daemon. Runs as root, keeps its folder under
// /var/lib and serves the app on a Unix socket under /run.
//
//   PurlowFilter [--dir DIR] [--socket PATH] [--app PROGRAM] [--uid N|A-B]… [--group NAME]
//                [--queue N] [--readers N] [--owners bpf|proc] [--resolvers FILE]… [--signers FILE]
//                [--packages DIR]
//   PurlowFilter --help | --version
//
// --app: the app's program, installed setgid to a group of its own (no
// members, no user's primary group): its process is known by that group.
// --uid may be given several times; without it, the regular users 1000-60000.
// Each of them gets the traffic of their own processes; root and the members
// of --group (default sudo) also get the rest of the machine's and may change
// the rules and turn filtering on or off.
// --queue: the first netfilter queue of new connections; --readers: how many
// such queues, each read by a thread of its own (default: one per processor,
// at most 64). DNS goes to the queue after them.
// --owners: how a connection's program is found: recorded by a BPF program as
// it connects (the default; /proc where BPF is not available), or always
// through its socket in /proc.
// --resolvers: a resolv.conf whose nameservers are this machine's resolvers
// (may be given several times; without it, /etc/resolv.conf and
// systemd-resolved's files).
// --signers: the digests of the programs vouched for and their signers
// (default /etc/purlow/signers.txt).
// --packages: the package manager's file lists (default /var/lib/dpkg/info).
#include <malloc.h>
#include <signal.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "build_settings.h"
#include "extension/byte_counter.h"
#include "extension/filter.h"
#include "extension/netfilter.h"
#include "framework/thread_loop.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "extension/service.h"
#ifdef PURLOW_SIMULATED_PROVIDER
#include "extension/simulated.h"
#endif

namespace {

using namespace PurlowFilter;

struct Options {
  std::string dir = build::FILTER_DIR;
  std::string socket = build::FILTER_SOCKET;
  std::string app = build::APP_BINARY;
  std::vector<std::pair<uid_t, uid_t>> uids;
  std::string group = PeerPolicy{}.group;
  std::string simulate;
  uint16_t queue = NetfilterOptions{}.queue;
  unsigned readers = 0;
  bool bpf = true;
  std::vector<std::string> resolvers;
  IdentityFiles identity;
};

bool parse_uids(const std::string& text, std::vector<std::pair<uid_t, uid_t>>& out) {
  char* end = nullptr;
  unsigned long a = std::strtoul(text.c_str(), &end, 10), b = a;
  if (*end == '-') b = std::strtoul(end + 1, &end, 10);
  if (*end || text.empty() || a > b || b > UINT_MAX) return false;
  out.emplace_back(static_cast<uid_t>(a), static_cast<uid_t>(b));
  return true;
}

constexpr const char* kUsage =
    "Usage: PurlowFilter [--dir DIR] [--socket PATH] [--app PROGRAM] [--uid N|A-B]...\n"
    "                    [--group NAME] [--queue N] [--readers N] [--owners bpf|proc]\n"
    "                    [--resolvers FILE]... [--signers FILE] [--packages DIR]\n"
    "       PurlowFilter --help | --version\n"
    "The Purlow firewall's filter service: decides each new outgoing connection by\n"
    "the Purlow app's rules. Runs as root, as the purlow-filter service.\n"
    "\n"
    "  --dir DIR          the state folder\n"
    "  --socket PATH      the socket the app connects to\n"
    "  --app PROGRAM      the app program served (setgid to a group of its own)\n"
    "  --uid N|A-B        a user or range of users whose app may connect (repeatable;\n"
    "                     default 1000-60000); each sees their own processes' traffic\n"
    "  --group NAME       whose members, with root, may change the rules and turn\n"
    "                     filtering on or off (default sudo)\n"
    "  --queue N          the first netfilter queue of new connections\n"
    "  --readers N        how many such queues, each read by a thread (1-64)\n"
    "  --owners bpf|proc  how a connection's program is found\n"
    "  --resolvers FILE   a resolv.conf naming this machine's resolvers (repeatable)\n"
    "  --signers FILE     the digests of programs vouched for and their signers\n"
    "  --packages DIR     the package manager's file lists (NAME.list)\n"
    "  -h, --help         print this text and exit\n"
    "      --version      print the version and exit\n";

enum class Parsed { Run, Help, Version, Bad };

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--dir") {
      o.dir = value;
    } else if (arg == "--socket") {
      o.socket = value;
    } else if (arg == "--app") {
      o.app = value;
    } else if (arg == "--uid") {
      if (!parse_uids(value, o.uids)) return false;
    } else if (arg == "--group") {
      if (value.empty()) return false;
      o.group = value;
    } else if (arg == "--queue") {
      char* end = nullptr;
      unsigned long q = std::strtoul(value.c_str(), &end, 10);
      if (*end || value.empty() || q >= 65535) return false;
      o.queue = static_cast<uint16_t>(q);
    } else if (arg == "--readers") {
      char* end = nullptr;
      unsigned long n = std::strtoul(value.c_str(), &end, 10);
      if (*end || value.empty() || n < 1 || n > 64) return false;
      o.readers = static_cast<unsigned>(n);
    } else if (arg == "--owners") {
      if (value != "bpf" && value != "proc") return false;
      o.bpf = value == "bpf";
    } else if (arg == "--resolvers") {
      o.resolvers.push_back(value);
    } else if (arg == "--signers") {
      o.identity.manifest = value;
    } else if (arg == "--packages") {
      o.identity.packages = value;
#ifdef PURLOW_SIMULATED_PROVIDER
    } else if (arg == "--simulate") {
      o.simulate = value;
#endif
    } else {
      return false;
    }
  }
  if (o.uids.empty()) o.uids.emplace_back(1000, 60000);
  if (o.resolvers.empty()) o.resolvers = kResolverFiles;
  NetfilterOptions queues;
  queues.readers = o.readers;
  return o.queue + readers_of(queues) <= 65535;  // the DNS queue included
}

// --help and --version stand alone; anything else is the service's options.
Parsed parse(int argc, char** argv, Options& o) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Parsed::Help;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Parsed::Version;
  return parse_options(argc, argv, o) ? Parsed::Run : Parsed::Bad;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipes();
  Options o;
  switch (parse(argc, argv, o)) {
    case Parsed::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case Parsed::Version:
      std::printf("PurlowFilter %s\n", build::VERSION);
      return 0;
    case Parsed::Bad:
      std::fputs(kUsage, stderr);
      return 2;
    case Parsed::Run:
      break;
  }
  char app[PATH_MAX];
  if (!realpath(o.app.c_str(), app)) {
    std::fprintf(stderr, "Purlow filter: the app %s: %s\n", o.app.c_str(), std::strerror(errno));
    return 1;
  }
  // Buffers of a megabyte or more (a block list's frame and its decoding)
  // get pages of their own that go back to the system when freed. Left to
  // itself the allocator raises that bound after the first large free and
  // then keeps tens of megabytes in the arena of the thread that freed them.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Signals are taken by one thread with sigwait; every other thread blocks them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Folder folder(o.dir);
  if (auto checked = folder.check(); !checked) {
    std::fprintf(stderr, "Purlow filter: refusing to start: the state folder is not safe: %s\n",
                 checked.error().message.c_str());
    return 1;
  }
  auto app_gid = app_group(app);
  if (!app_gid) {
    std::fprintf(stderr, "Purlow filter: refusing to start: %s\n", app_gid.error().message.c_str());
    return 1;
  }
  fw::ThreadLoop loop;
  // A process is the file it executed, where the kernel lets that be recorded.
  std::shared_ptr<const ExecRecorder> executed;
  if (o.bpf) {
    if (auto started = ExecRecorder::start())
      executed = std::move(*started);
    else
      std::fprintf(stderr, "Purlow filter: finding programs through /proc (%s)\n", started.error().message.c_str());
  }
  PackageIdentity identity(app, *app_gid, o.identity);
  identity.use(executed);
  auto filter = std::make_shared<Filter>(folder, loop, identity, o.resolvers);
  filter->users(o.uids);
  std::shared_ptr<Provider> provider;
  std::shared_ptr<NetfilterProvider> netfilter;
#ifdef PURLOW_SIMULATED_PROVIDER
  if (!o.simulate.empty()) {
    auto simulated = std::make_shared<SimulatedProvider>();
    if (auto served = simulated->serve(o.simulate, *filter); !served) {
      std::fprintf(stderr, "Purlow filter: %s\n", served.error().message.c_str());
      return 1;
    }
    provider = simulated;
  }
#endif
  if (!provider) {
    NetfilterOptions options;
    options.queue = o.queue;
    options.readers = o.readers;
    options.executed = executed;
    make_signers_folder(o.identity);
    options.identity_folders = identity_folders(o.identity);
    netfilter = std::make_shared<NetfilterProvider>(*filter, options);
    if (auto opened = netfilter->open(); !opened) {
      std::fprintf(stderr, "Purlow filter: %s\n", opened.error().message.c_str());
      return 1;
    }
    provider = netfilter;
  }
  filter->start(provider);  // before the service: stored rules never land over received ones
  // Bytes per process for the app, whether or not filtering is on; where BPF
  // cannot count, the app counts through its own socket source.
  auto counter = ByteCounter::start();
  if (!counter) std::fprintf(stderr, "Purlow filter: not counting bytes per process: %s\n", counter.error().message.c_str());
  Service service(*filter, o.socket, PeerPolicy{app, o.uids, o.group, *app_gid, executed});
  if (counter) service.count_with(counter.value().get());
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "Purlow filter: %s\n", started.error().message.c_str());
    return 1;
  }
  std::fprintf(stderr, "Purlow filter: serving %s\n", o.socket.c_str());
  // Ready only now: the stored setting, rules and list are in force and the
  // chains in place, so the service manager holds back the network until
  // connections meet them.
  if (auto told = platform::notify_service_manager("READY=1"); !told)
    std::fprintf(stderr, "Purlow filter: could not tell the service manager it is ready: %s\n", told.error().message.c_str());
  // No rule needs the package index: a connection whose program does waits for it.
  identity.load_later();
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    loop.stop();
  });
  loop.run();
  signals.join();
  service.stop();
  if (netfilter) netfilter->close();  // the rules go with the program
  return 0;
}
