#pragma once
// Network namespaces made (and removed) by a test: the server's, with two
// network cards, the controllers' and a third one standing for the plant
// network or the internet. The server's first card is one end of a veth
// pair whose other end lives in the controllers' namespace, on
// 192.168.77.0/24 (the server at .1); its second card is a veth pair to the
// third namespace, on 198.18.0.0/24, and may hold the default route. Nothing
// leaves these namespaces.
//
// RunIn runs a function on a thread that has entered one of the namespaces;
// sockets made there stay in that namespace for their whole life.
//
// Needs root, `ip` and network namespaces; Make says why not where one is
// missing.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace tevo::rig {

// Runs a shell command; returns its exit status (-1 when it did not run).
inline int Shell(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CTwoCardNamespaces {
 public:
  // Where the server's default route goes.
  enum class DefaultRoute { kControllerCard, kOtherCard, kNone };

  static constexpr const char kServerAddress[] = "192.168.77.1";

  CTwoCardNamespaces() = default;
  CTwoCardNamespaces(const CTwoCardNamespaces&) = delete;
  CTwoCardNamespaces& operator=(const CTwoCardNamespaces&) = delete;
  ~CTwoCardNamespaces() { Remove(); }

  // Makes both namespaces and their cards, the default route on the other
  // card. "" when done; else why the test cannot run here (nothing is left
  // behind), or what failed.
  std::string Make(const std::string& tag) {
    if (geteuid() != 0) return "network namespaces need root";
    if (Shell("command -v ip") != 0) return "`ip` (iproute2) is missing";
    const std::string id = std::to_string(getpid());
    server_ = "tevo-" + tag + "s-" + id;
    client_ = "tevo-" + tag + "c-" + id;
    serverIf_ = "tvs" + id;
    clientIf_ = "tvc" + id;
    other_ = "tevo-" + tag + "u-" + id;
    otherIf_ = "tvo" + id;
    otherPeerIf_ = "tvp" + id;
    if (Shell("ip netns add " + server_) != 0) return "`ip netns add` fails here";
    made_ = true;
    std::string out;
    const std::string s = "ip -n " + server_ + " ";
    const std::string commands[] = {
        "ip netns add " + client_,
        "ip netns add " + other_,
        "ip link add " + serverIf_ + " netns " + server_ + " type veth peer name " + clientIf_ + " netns " + client_,
        "ip link add " + otherIf_ + " netns " + server_ + " type veth peer name " + otherPeerIf_ + " netns " + other_,
        s + "link set lo up",
        s + "addr add " + std::string(kServerAddress) + "/24 dev " + serverIf_,
        s + "link set " + serverIf_ + " up",
        s + "addr add 198.18.0.1/24 dev " + otherIf_,
        s + "link set " + otherIf_ + " up",
        "ip -n " + client_ + " link set lo up",
        "ip -n " + client_ + " link set " + clientIf_ + " up",
        "ip -n " + other_ + " link set lo up",
        "ip -n " + other_ + " link set " + otherPeerIf_ + " up",
    };
    for (const std::string& c : commands) {
      if (Shell(c, &out) != 0) return "FAILED: " + c + ": " + out;
    }
    const std::string routed = SetDefaultRoute(DefaultRoute::kOtherCard);
    return routed.empty() ? "" : "FAILED: " + routed;
  }

  // Moves the server's default route. "" when done, else what failed.
  std::string SetDefaultRoute(DefaultRoute where) {
    Shell("ip -n " + server_ + " route del default");
    std::string command;
    if (where == DefaultRoute::kOtherCard) {
      command = "ip -n " + server_ + " route add default via 198.18.0.254 dev " + otherIf_;
    } else if (where == DefaultRoute::kControllerCard) {
      command = "ip -n " + server_ + " route add default dev " + serverIf_;
    } else {
      return "";
    }
    std::string out;
    return Shell(command, &out) == 0 ? "" : command + ": " + out;
  }

  // Runs `work` on a thread inside namespace `ns`; false when the thread
  // could not enter it (`work` did not run).
  static bool RunIn(const std::string& ns, const std::function<void()>& work) {
    bool entered = false;
    std::thread runner([&] {
      const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      const bool ok = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (!ok) return;
      entered = true;
      work();
    });
    runner.join();
    return entered;
  }

  // The index of interface `name` inside namespace `ns`; 0 when none.
  static unsigned IndexIn(const std::string& ns, const std::string& name) {
    unsigned index = 0;
    RunIn(ns, [&] { index = if_nametoindex(name.c_str()); });
    return index;
  }

  void Remove() {
    if (!made_) return;
    made_ = false;
    // Clients started in the controllers' namespace end with it. (The
    // server's namespace holds only threads of the test process itself.)
    Shell("ip netns pids " + client_ + " | xargs -r kill -9");
    Shell("ip netns del " + client_);
    Shell("ip netns del " + other_);
    Shell("ip netns del " + server_);
  }

  const std::string& Server() const { return server_; }
  const std::string& Client() const { return client_; }
  const std::string& ServerCard() const { return serverIf_; }
  const std::string& ClientCard() const { return clientIf_; }
  const std::string& OtherCard() const { return otherIf_; }
  // The namespace at the other end of the server's second card.
  const std::string& Other() const { return other_; }

 private:
  bool made_ = false;
  std::string server_, client_, serverIf_, clientIf_, other_, otherIf_, otherPeerIf_;
};

}  // namespace tevo::rig
