// A plug-in for the framework's tests, and the CreatePlugin that PLUGTYPE calls in a test
// program that links slot_framework_testing. TestPlugin replaces only Start; a test that
// needs more sets a maker of its own.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/plugin.h"

namespace slothost::testing {

class TestPlugin : public Plugin {
 public:
  explicit TestPlugin(HostHandle handle, int16_t startResult = 0x1003)
      : Plugin(handle), startResult_(startResult) {}

  int16_t Start() override { return startResult_; }

  // The test accessor of the word that nothing in the module writes.
  void SetReleaseOnDestroy(uint16_t value) { releaseOnDestroy = value; }
  uint16_t ReleaseOnDestroy() const { return releaseOnDestroy; }

 private:
  int16_t startResult_;
};

using PluginMaker = std::function<Plugin*(HostHandle)>;

// Makes CreatePlugin use `maker` until the returned guard ends; by default CreatePlugin makes
// a TestPlugin whose Start returns 0x1003.
class ScopedPluginMaker {
 public:
  explicit ScopedPluginMaker(PluginMaker maker);
  ~ScopedPluginMaker();
  ScopedPluginMaker(const ScopedPluginMaker&) = delete;
  ScopedPluginMaker& operator=(const ScopedPluginMaker&) = delete;

 private:
  PluginMaker previous_;
};

// The instance registered for `h`, or null.
Plugin* Instance(HostHandle h);

}  // namespace slothost::testing
