/*
 * Supplies the CreatePlugin of test programs: it asks one process-wide maker, which a
 * ScopedPluginMaker swaps in and later restores, and falls back to a TestPlugin when none is set.
 */
#include "framework/testing/test_plugin.h"

#include <utility>

#include "framework/plugin_factory.h"

namespace slothost {
namespace testing {
namespace {

PluginMaker& Maker() {
  static PluginMaker maker;
  return maker;
}

}  // namespace

ScopedPluginMaker::ScopedPluginMaker(PluginMaker maker) : previous_(std::move(Maker())) {
  Maker() = std::move(maker);
}

// Guards must end in reverse order of creation, or an older maker comes back.
ScopedPluginMaker::~ScopedPluginMaker() {
  Maker() = std::move(previous_);
}

Plugin* Instance(HostHandle h) {
  return static_cast<Plugin*>(HostLookup(h));
}

}  // namespace testing

Plugin* CreatePlugin(HostHandle handle) {
  const testing::PluginMaker& maker = testing::Maker();
  return maker ? maker(handle) : new testing::TestPlugin(handle);
}

}  // namespace slothost
