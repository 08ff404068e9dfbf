#include "drive/udisks_mounter.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <utility>

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kBlockDevices = "/org/freedesktop/UDisks2/block_devices/";
// Long enough for the person to answer a polkit password prompt.
constexpr uint64_t kMountTimeoutUs = 120'000'000;
// Nothing on the volume runs, and no device node on it opens a device.
constexpr const char* kMountOptions = "nosuid,nodev,noexec";
// Messages taken from the bus in one look: a flood cannot hold the pass.
constexpr int kMessagesPerLook = 64;

// Closed without a flush: a flush waits for a peer that may never read.
struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

int Connect(const std::string& address, Bus& bus) {
  sd_bus* raw = nullptr;
  int r;
  if (address.empty()) {
    r = sd_bus_open_system(&raw);
  } else {
    r = sd_bus_new(&raw);
    if (r >= 0) r = sd_bus_set_address(raw, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  }
  bus.reset(raw);
  return r;
}

bool Is(const sd_bus_error* e, const char* name) { return sd_bus_error_has_name(e, name) != 0; }

// Nobody answers for UDisks2 on this bus.
bool ServiceMissing(const sd_bus_error* e) {
  return Is(e, SD_BUS_ERROR_SERVICE_UNKNOWN) || Is(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

std::string ErrorText(const sd_bus_error* e, int r) {
  if (e && e->message) return e->message;
  if (e && e->name) return e->name;
  return std::strerror(r < 0 ? -r : r);
}

}  // namespace

// One mount on its way: the connection it goes over and, once it is there,
// the answer. The bus's callbacks run only inside finishedMount, while the
// request is alive.
struct UDisksMounter::Request {
  Bus bus;
  std::string device;
  std::optional<MountAnswer> answer;

  void finish(MountResult result, std::string error, std::string mountPoint = {}) {
    answer = MountAnswer{device, result, std::move(mountPoint), std::move(error)};
  }
  // A failed call: an unavailable service, or a refusal with its text.
  void failed(const sd_bus_error* e, int r) {
    finish(ServiceMissing(e) ? MountResult::Unavailable : MountResult::Refused, ErrorText(e, r));
  }

  static int Resolved(sd_bus_message* reply, void* self, sd_bus_error*) {
    static_cast<Request*>(self)->resolved(reply);
    return 0;
  }
  static int Mounted(sd_bus_message* reply, void* self, sd_bus_error*) {
    static_cast<Request*>(self)->mounted(reply);
    return 0;
  }

  int sendResolve() {
    return sd_bus_call_method_async(bus.get(), nullptr, kService,
                                    "/org/freedesktop/UDisks2/Manager",
                                    "org.freedesktop.UDisks2.Manager", "ResolveDevice", Resolved,
                                    this, "a{sv}a{sv}", 1, "path", "s", device.c_str(), 0);
  }

  void resolved(sd_bus_message* reply) {
    std::string object;
    if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
      if (!Is(e, SD_BUS_ERROR_UNKNOWN_METHOD)) {
        failed(e, sd_bus_message_get_errno(reply));
        return;
      }
      // UDisks2 before 2.7 has no ResolveDevice; its object names follow the device's.
      const std::size_t slash = device.rfind('/');
      object.assign(kBlockDevices).append(device, slash == std::string::npos ? 0 : slash + 1);
    } else {
      int r = sd_bus_message_enter_container(reply, 'a', "o");
      const char* path = nullptr;
      if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
      if (r < 0) {
        finish(MountResult::Refused, std::strerror(-r));
        return;
      }
      if (r > 0 && path) object = path;
    }
    if (object.empty()) {
      finish(MountResult::Refused, "UDisks2 does not know " + device);
      return;
    }
    const int r = sendMount(object);
    if (r < 0) finish(MountResult::Refused, std::strerror(-r));
  }

  int sendMount(const std::string& object) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &raw, kService, object.c_str(),
                                           "org.freedesktop.UDisks2.Filesystem", "Mount");
    Message call(raw);
    // Lets polkit ask for a password where the local policy wants one.
    if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(call.get(), 1);
    if (r >= 0) r = sd_bus_message_append(call.get(), "a{sv}", 1, "options", "s", kMountOptions);
    if (r >= 0) r = sd_bus_call_async(bus.get(), nullptr, call.get(), Mounted, this, kMountTimeoutUs);
    return r;
  }

  void mounted(sd_bus_message* reply) {
    if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
      // An automounter that came first did the work.
      if (Is(e, "org.freedesktop.UDisks2.Error.AlreadyMounted"))
        finish(MountResult::Mounted, "");
      else
        failed(e, sd_bus_message_get_errno(reply));
      return;
    }
    const char* path = nullptr;
    const int r = sd_bus_message_read(reply, "s", &path);
    if (r < 0)
      finish(MountResult::Refused, std::strerror(-r));
    else
      finish(MountResult::Mounted, "", path ? path : "");
  }
};

UDisksMounter::UDisksMounter(std::string busAddress) : busAddress_(std::move(busAddress)) {}

UDisksMounter::~UDisksMounter() = default;

MountResult UDisksMounter::mount(const std::string& blockDevice, std::string& mountPoint,
                                 std::string& error) {
  mountPoint.clear();
  error.clear();
  if (request_) {
    error = "another mount is still waiting for an answer";
    return MountResult::Refused;
  }
  auto request = std::make_unique<Request>();
  request->device = blockDevice;
  int r = Connect(busAddress_, request->bus);
  if (r < 0) {
    error = std::string("no connection to the system bus: ") + std::strerror(-r);
    return MountResult::Unavailable;
  }
  r = request->sendResolve();
  if (r < 0) {
    error = std::strerror(-r);
    return MountResult::Refused;
  }
  request_ = std::move(request);
  return MountResult::Pending;
}

std::optional<MountAnswer> UDisksMounter::finishedMount() {
  if (!request_) return std::nullopt;
  Request& request = *request_;
  for (int i = 0; i < kMessagesPerLook && !request.answer; ++i) {
    // Never waits: it takes what is there, and runs out a call's time limit.
    const int r = sd_bus_process(request.bus.get(), nullptr);
    if (r == 0) break;
    if (r < 0) {
      request.finish(MountResult::Unavailable, std::string("the system bus went away: ") +
                                                   std::strerror(-r));
    }
  }
  if (!request.answer) return std::nullopt;
  std::optional<MountAnswer> answer = std::move(request.answer);
  request_.reset();
  return answer;
}
