#include "tool/read_state.hpp"

namespace tavik::tool {

std::string read_state_key(std::string_view path) { return std::string(path); }

ReadStateTable::ReadStateTable() : state_(std::make_shared<State>()) {}

std::optional<FileReadState> ReadStateTable::lookup(std::string_view path) const {
  const std::string key = read_state_key(path);
  std::lock_guard lock(state_->mutex);
  auto it = state_->files.find(key);
  if (it == state_->files.end()) return std::nullopt;
  return it->second;
}

void ReadStateTable::record(std::string_view path, FileReadState state) const {
  std::string key = read_state_key(path);
  std::lock_guard lock(state_->mutex);
  state_->files.insert_or_assign(std::move(key), std::move(state));
}

}  // namespace tavik::tool
