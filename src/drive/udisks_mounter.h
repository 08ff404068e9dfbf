#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/ports.h"

// Mounts a logger volume for the user through UDisks2 over D-Bus, as a
// desktop's file manager does: no root, polkit decides. The volume is mounted
// "nosuid,nodev,noexec": a device that only claims to be a logger decides
// what its filesystem holds, and none of it may run or act as a device node.
//
// Nothing here waits for UDisks2: polkit may ask the person for a password,
// and a service that never answers must not stop the poll pass. mount()
// sends the request and returns Pending; finishedMount() reads what has
// arrived on the bus without blocking and, once the answer is there, hands
// it out. No thread is involved; dropping the mounter drops the request.
class UDisksMounter : public VolumeMounter {
 public:
  // `busAddress` names the bus UDisks2 is on; empty is the system bus. Tests
  // point it at a private bus with a stand-in service.
  explicit UDisksMounter(std::string busAddress = "");
  ~UDisksMounter() override;
  UDisksMounter(const UDisksMounter&) = delete;
  UDisksMounter& operator=(const UDisksMounter&) = delete;

  // Connects for each mount: mounts are rare, and a connection kept open
  // would outlive a restart of the bus or of UDisks2. Unavailable at once
  // when there is no bus; Refused at once while another mount is waiting.
  MountResult mount(const std::string& blockDevice, std::string& mountPoint,
                    std::string& error) override;
  std::optional<MountAnswer> finishedMount() override;

  struct Request;

 private:
  std::string busAddress_;
  std::unique_ptr<Request> request_;
};
