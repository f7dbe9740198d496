#include "platform/machine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

#include "platform/linux/user_account.h"
#include "rt/owner.h"
#include "rt/text.h"

namespace platform {
namespace {

constexpr std::size_t MACHINE_ID_LENGTH = 32;

std::optional<MacAddress> hardware_address(const sockaddr_ll& link) {
    MacAddress mac{};
    if (link.sll_halen == mac.size()) std::copy_n(link.sll_addr, mac.size(), mac.begin());
    return mac == MacAddress{} ? std::nullopt : std::optional(mac);
}

std::string ip_text(int family, const void* address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    inet_ntop(family, address, text.data(), text.size());
    return text.data();
}

void add_address(NetworkInterface& interface, const sockaddr* address) {
    if (address->sa_family == AF_PACKET) {
        interface.mac = hardware_address(*reinterpret_cast<const sockaddr_ll*>(address));
    } else if (address->sa_family == AF_INET) {
        interface.addresses.push_back(ip_text(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr));
    } else if (address->sa_family == AF_INET6) {
        interface.addresses.push_back(ip_text(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr));
    }
}

NetworkInterface& find_or_add(std::vector<NetworkInterface>& interfaces, std::string_view label) {
    const std::string name(label.substr(0, label.find(':')));  // "eth0:1" labels a further address of eth0
    const auto known = std::ranges::find(interfaces, name, &NetworkInterface::name);
    if (known != interfaces.end()) return *known;
    std::error_code ignored;
    const bool has_device = std::filesystem::exists("/sys/class/net/" + name + "/device", ignored);
    return interfaces.emplace_back(NetworkInterface{.name = name, .is_physical = has_device});
}

}  // namespace

Result<std::string> machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string id;
        std::ifstream(path) >> id;
        // An image that has not been booted yet holds an empty file, or the word "uninitialized".
        if (id.size() == MACHINE_ID_LENGTH) return id;
    }
    return fail("The system has no machine id");
}

Result<std::string> hostname() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (gethostname(name.data(), name.size()) != 0) return fail(rt::os_error());
    return rt::to_utf8_lossy(name.data());
}

std::string whoami_hostname() {
    return rt::to_lower(hostname().value_or("localhost"));
}

std::string username() {
    const std::optional<UserAccount> account = user_account(geteuid());
    return account && rt::is_utf8(account->name) ? account->name : "unknown";
}

std::vector<NetworkInterface> network_interfaces() {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) return {};
    const rt::Handle<ifaddrs, freeifaddrs> list(first);

    std::vector<NetworkInterface> interfaces;
    for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr) add_address(find_or_add(interfaces, entry->ifa_name), entry->ifa_addr);
    }
    return interfaces;
}

}  // namespace platform
