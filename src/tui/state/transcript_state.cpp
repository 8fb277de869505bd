/*
 * Keeps the entry list, its revisions and the id index in step while entries are added, replaced,
 * cut or reset. A push looks its id up in the index: a known id goes to the upsert, which
 * overwrites in place, and a new one is indexed and then appended. Changes draw their numbers from
 * one shared counter, so an entry's revision tells whether it changed since it was last seen.
 */
#include "tui/state/transcript_state.hpp"

#include <limits>
#include <utility>

namespace tavik::tui {

namespace {

// Stays at the maximum instead of wrapping, since a wrap would hand out 0, which entry revisions
// must never hold.
std::uint64_t bump(std::uint64_t& revision) {
  if (revision != std::numeric_limits<std::uint64_t>::max()) ++revision;
  return revision;
}

void append(TranscriptState& st, Message entry) {
  st.entries.push_back(std::move(entry));
  st.entry_revisions.push_back(bump(st.revision));
}

}  // namespace

const std::string* entry_id(const Message& entry) { return entry.uuid(); }

namespace state {

const Message* find_entry(const TranscriptState& st, std::string_view id) {
  auto it = st.entry_index.find(std::string(id));
  // A position past the end counts as not found, so the index is never trusted beyond the list.
  if (it == st.entry_index.end() || it->second >= st.entries.size()) return nullptr;
  return &st.entries[it->second];
}

void index_entry_id(TranscriptState& st, std::string_view id, std::size_t position) {
  st.entry_index.insert_or_assign(std::string(id), position);
}

void push_entry(TranscriptState& st, Message entry) {
  const std::string* id = entry_id(entry);
  if (!id) {
    append(st, std::move(entry));
    return;
  }
  if (!st.entry_index.empty() && st.entry_index.count(*id)) {
    transcript::upsert_entry(st, std::move(entry));
    return;
  }
  // Must come before the append: the current size is the position the entry will get (3 when three
  // exist), and `id` is read before the entry is moved away.
  index_entry_id(st, *id, st.entries.size());
  append(st, std::move(entry));
}

bool bring_in_entries_above(TranscriptState& st, std::size_t piece_rows) {
  if (!st.above) return false;
  // The local pointer keeps the object alive while it runs, although the state has already let go
  // of it.
  const std::shared_ptr<const EntriesAbove> above = std::move(st.above);
  st.above.reset();
  std::shared_ptr<const EntriesAbove> rest = above->put_in_front(st, piece_rows);
  st.above = std::move(rest);
  return true;
}

std::uint64_t reset(TranscriptState& st) {
  st.above.reset();
  st.entries.clear();
  st.held.clear();
  st.entry_revisions.clear();
  st.entry_index.clear();
  // The counter runs on instead of restarting, so entries pushed after a reset do not reuse the
  // low revisions of the dropped ones.
  return bump(st.revision);
}

}  // namespace state

namespace transcript {

void upsert_entry(TranscriptState& st, Message entry) {
  const std::string* id = entry_id(entry);
  if (!id) {
    append(st, std::move(entry));
    return;
  }
  auto it = st.entry_index.find(*id);
  if (it != st.entry_index.end() && it->second < st.entries.size()) {
    std::size_t p = it->second;
    st.entries[p] = std::move(entry);
    st.entry_revisions[p] = bump(st.revision);
    return;
  }
  state::index_entry_id(st, *id, st.entries.size());
  append(st, std::move(entry));
}

bool truncate_entries(TranscriptState& st, std::size_t n) {
  if (n >= st.entries.size()) return false;
  st.entries.resize(n);
  st.entry_revisions.resize(n);
  // Rebuilt rather than pruned because of duplicate ids: for a, b, a cut to two, the index held 2
  // for a and must now hold 0.
  st.entry_index.clear();
  for (std::size_t i = 0; i < st.entries.size(); ++i)
    if (const std::string* id = entry_id(st.entries[i])) state::index_entry_id(st, *id, i);
  bump(st.revision);
  return true;
}

TranscriptState from_entries(std::vector<Message> entries) {
  TranscriptState st;
  st.entry_index.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (const std::string* id = entry_id(entries[i])) st.entry_index.insert_or_assign(*id, i);
  st.entry_revisions.assign(entries.size(), 1);
  st.entries = std::move(entries);
  st.revision = 1;
  return st;
}

}  // namespace transcript

}  // namespace tavik::tui
