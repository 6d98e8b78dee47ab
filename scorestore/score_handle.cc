#include "scorestore/score_handle.h"

namespace slothost {

namespace {
// Set once the registry below has been destroyed (the module unloads or the process exits):
// a handle closed after that has nothing to leave.
bool registryGone = false;
}  // namespace

ScoreHandle::Registry& ScoreHandle::Handles() {
  struct Holder {
    ~Holder() { registryGone = true; }
    Registry handles;
  };
  static Holder holder;
  return holder.handles;
}

std::shared_ptr<ScoreHandle> ScoreHandle::Share(platform::HFILE file) {
  const std::optional<platform::FileIdentity> id = platform::IdentifyFile(file);
  if (!id) return nullptr;
  const ScoreFileKey key{id->device, id->inode};
  Registry& handles = Handles();
  auto found = handles.find(key);
  if (found != handles.end()) {
    std::shared_ptr<ScoreHandle> shared = found->second->shared_from_this();
    // Only read through so far and holding no lock: closing it loses nothing, whatever the
    // close reports.
    platform::_lclose(file);
    return shared;
  }
  // Everything that can fail comes before the handle takes `file`.
  auto handle = std::shared_ptr<ScoreHandle>(new ScoreHandle(key));
  handles.emplace(key, handle.get());
  handle->file_ = file;
  return handle;
}

std::shared_ptr<ScoreHandle> ScoreHandle::Own(platform::HFILE file) {
  auto handle = std::shared_ptr<ScoreHandle>(new ScoreHandle(std::nullopt));
  handle->file_ = file;
  return handle;
}

size_t ScoreHandle::Count() {
  return Handles().size();
}

ScoreHandle::~ScoreHandle() {
  if (file_ != platform::HFILE_ERROR) platform::_lclose(file_);
  if (!key_ || registryGone) return;
  Registry& handles = Handles();
  auto found = handles.find(*key_);
  if (found != handles.end() && found->second == this) handles.erase(found);
}

}  // namespace slothost
