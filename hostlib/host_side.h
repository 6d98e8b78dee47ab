// The host's side of the host services: the C functions of hostapi/host_services.h,
// defined for a program that loads the module. The registry of handles to instances lives
// here; every other service is forwarded to the HostDelegate that the program installs.
// The room host and the tests both link this library; the tests install a recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostapi/host_services.h"

namespace slothost::host {

// What a loading program supplies. Called on the thread that calls the module's entry points.
class HostDelegate {
 public:
  virtual ~HostDelegate() = default;

  virtual int32_t PlayerId(HostHandle h) = 0;
  virtual uint16_t PlayerByte(HostHandle h) = 0;
  // Texts are returned whole; the library cuts them to the module's buffer size (terminator
  // included).
  virtual std::string PlayerName(HostHandle h) = 0;
  virtual std::string InstanceText(HostHandle h) = 0;
  virtual std::string InfoText(HostHandle h) = 0;
  virtual void SetStatus(HostHandle h, std::string_view text) = 0;
  virtual void Log(HostHandle h, std::string_view text) = 0;
  // `bytes` lives only for the call: copy what is kept.
  virtual void Send(HostHandle h, const uint8_t* bytes, uint16_t length) = 0;
  virtual uintptr_t Window(HostHandle h) = 0;
  // The Yes/No prompt; returns IDYES or IDNO.
  virtual int16_t MessageBox(uintptr_t parent, std::string_view text, std::string_view caption,
                             uint16_t style) = 0;
  // Told after HostRegister and HostRelease change the registry.
  virtual void Registered(HostHandle /*h*/, void* /*instance*/) {}
  virtual void Released(HostHandle /*h*/) {}
  // What the registry holds for `h`, when the delegate has it at hand because it is calling
  // that instance now: HostLookup then needs neither the registry's lock nor its search (a
  // broadcast to every instance asks once per instance). Null leaves it to the registry.
  virtual void* InstanceInCall(HostHandle /*h*/) { return nullptr; }
};

// Installs the delegate that the services forward to (null: services answer with zeros and
// empty texts, and the message box with IDNO). The delegate is not owned.
void SetHostDelegate(HostDelegate* delegate);
HostDelegate* GetHostDelegate();

// The registry behind HostRegister, HostLookup and HostRelease, for the loading program.
void* LookupInstance(HostHandle h);
bool IsRegistered(HostHandle h);
size_t RegisteredCount();
// Forgets every registration (for a program that unloads and reloads the module, and tests).
void ClearRegistry();

}  // namespace slothost::host
