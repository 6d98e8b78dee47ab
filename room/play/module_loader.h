// Loading libslothost.so as any host would: dlopen by path, a check that all nineteen entry
// points are there, LIBMAIN after loading, WEP before dlclose.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "hostapi/slothost.h"

namespace slothost::room {

// The module's entry points.
struct ModuleApi {
  decltype(&::WEP) wep;
  decltype(&::LIBMAIN) libMain;
  decltype(&::PLUGTYPE) type;
  decltype(&::PLUGPROCESS) process;
  decltype(&::PLUGDESTROY) destroy;
  decltype(&::PLUGUNIQUE) unique;
  decltype(&::PLUGDIALOG) dialog;
  decltype(&::PLUGBUTTON) button;
  decltype(&::PLUGDATA) data;
  decltype(&::PLUGMOUSE) mouse;
  decltype(&::PLUGDLLSIZE) dllSize;
  decltype(&::PLUGNEXTDLL) nextDll;
  decltype(&::PLUGDLLVERIFY) dllVerify;
  decltype(&::PLUGCOMMAND) command;
  decltype(&::PLUGBROADCAST) broadcast;
  decltype(&::PLUGACTIVATE) activate;
  decltype(&::PLUGPAINT) paint;
  decltype(&::PLUGRESIZE) resize;
  decltype(&::PLUGRECEIVE) receive;
};

class Module {
 public:
  // Loads the module at `path` and calls LIBMAIN(0, 0, 0, ""). On failure returns null and
  // one line in `error`: the loader's message, or the first entry point that is missing.
  static std::unique_ptr<Module> Load(const std::filesystem::path& path, std::string* error);
  // Calls WEP(0), then dlclose.
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const ModuleApi& api() const { return api_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Module() = default;
  void* library_ = nullptr;
  ModuleApi api_{};
  std::filesystem::path path_;
};

}  // namespace slothost::room
