#include "config/prompt_history.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <map>

#include "platform/fs/append.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/leading_word.hpp"
#include "platform/text/text.hpp"
#include "protocol/history_entry.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

constexpr std::string_view kTarget = "tavik::cli";
constexpr std::string_view kHistoryFile = "history.jsonl";
constexpr std::string_view kPasteCacheDir = "paste-cache";

bool recording_switched_off() {
  const std::optional<std::string> value = env::get("KESHRO_SKIP_PROMPT_HISTORY");
  return value && text::is_valid_utf8(*value) && env::is_truthy(text::trim(*value));
}

bool goes_to_cache(const PastedItem& item) {
  if (item.type == "image") return !item.content.empty();
  return item.content.size() > kPasteInlineLimit;
}

constexpr std::size_t kPasteHashDigits = 16;

// The form paste_content_hash writes: 16 lower-case hex digits. A line edited by hand can hold
// anything, and a hash such as "../x" would read a file outside the paste cache.
bool is_paste_hash(std::string_view hash) {
  if (hash.size() != kPasteHashDigits) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string cache_file_name(std::string_view hash, std::string_view type) {
  return std::string(hash) + (type == "image" ? ".b64" : ".txt");
}

void warn_write(const std::filesystem::path& path, const Error& error) {
  log::warn(kTarget, "tavik-cli: failed to write prompt history",
            {{"path", fs::path_display(path)}, {"error", error.message()}});
}

}  // namespace

bool is_bare_argless_command(std::string_view text, const std::vector<HistoryCommand>& catalogue) {
  if (!text.starts_with('/')) return false;
  std::string_view rest = text.substr(1);
  const std::string_view word = text::leading_word(rest);
  if (word.empty() || !text::is_blank(rest.substr(word.size()))) return false;
  for (const auto& command : catalogue) {
    bool named = command.name == word;
    for (const auto& alias : command.aliases) named = named || alias == word;
    if (!named) continue;
    return !command.input_hint || !text::trim_start(*command.input_hint).starts_with('<');
  }
  return false;
}

bool should_record_prompt(std::string_view text, const std::vector<HistoryCommand>& catalogue) {
  if (text::is_blank(text)) return false;
  if (recording_switched_off()) return false;
  return !is_bare_argless_command(text, catalogue);
}

std::string paste_content_hash(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < kPasteHashDigits / 2; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

void append_prompt_history(const std::filesystem::path& config_dir, std::string_view text,
                           const std::vector<PastedItem>& pasted, std::string_view project,
                           std::optional<std::string_view> session_id, const std::vector<HistoryCommand>& catalogue,
                           std::uint64_t timestamp_ms) {
  if (!should_record_prompt(text, catalogue)) return;
  const std::filesystem::path path = config_dir / kHistoryFile;
  protocol::HistoryLogEntry entry;
  entry.display = std::string(text);
  entry.timestamp = timestamp_ms;
  entry.project = std::string(project);
  if (session_id) entry.session_id = std::string(*session_id);
  if (auto st = fs::create_dir_all(config_dir, 0700); !st) {
    warn_write(path, st.error());
    return;
  }
  for (const auto& item : pasted) {
    protocol::StoredPastedContent stored;
    stored.id = item.id;
    stored.type = item.type;
    stored.media_type = item.media_type;
    stored.filename = item.filename;
    if (goes_to_cache(item)) {
      stored.content_hash = paste_content_hash(item.content);
      // A cache file that cannot be written costs only this paste when it is recalled.
      const std::filesystem::path file = config_dir / kPasteCacheDir / cache_file_name(*stored.content_hash, item.type);
      (void)fs::write_file_atomic(file, item.content, {.mode = 0600, .create_parent_dirs = true, .dir_mode = 0700});
    } else {
      stored.content = item.content;
    }
    entry.pasted_contents[item.id] = std::move(stored);
  }
  if (auto st = fs::append_line(path, json::dump(protocol::to_json(entry)), {.mode = 0600, .lock = true}); !st) {
    warn_write(path, st.error());
  }
}

std::vector<RecalledPrompt> load_prompt_history(const std::filesystem::path& config_dir, std::string_view project,
                                                std::optional<std::string_view> session_id) {
  const std::filesystem::path path = config_dir / kHistoryFile;
  auto text = fs::read_file_if_exists(path);
  if (text && text->has_value() && !text::is_valid_utf8(**text)) text = Error("stream did not contain valid UTF-8");
  if (!text) {
    log::warn(kTarget, "tavik-cli: failed to load prompt history",
              {{"error", text.error().message()}, {"path", fs::path_display(path)}});
    return {};
  }
  if (!text->has_value()) return {};
  const std::vector<json::Line> lines = json::split_lines(**text);
  std::vector<protocol::HistoryLogEntry> current, others;  // newest first
  for (auto it = lines.rbegin(); it != lines.rend() && current.size() + others.size() < kRecalledPrompts; ++it) {
    if (text::is_blank(it->text)) continue;
    auto entry = json::read_text<protocol::HistoryLogEntry>(it->text);
    if (!entry || entry->project != project) continue;
    const bool ours = session_id && entry->session_id && *entry->session_id == *session_id;
    (ours ? current : others).push_back(std::move(*entry));
  }
  std::vector<RecalledPrompt> out;
  auto recall = [&](protocol::HistoryLogEntry& entry) {
    RecalledPrompt prompt;
    prompt.display = std::move(entry.display);
    prompt.timestamp = entry.timestamp;
    prompt.session_id = std::move(entry.session_id);
    for (auto& [key, stored] : entry.pasted_contents) {
      PastedItem item{stored.id, stored.type, {}, stored.media_type, stored.filename};
      if (stored.content) {
        item.content = std::move(*stored.content);
      } else if (stored.content_hash) {
        // Any other form is a paste that is gone.
        if (!is_paste_hash(*stored.content_hash)) continue;
        auto cached = fs::read_file(config_dir / kPasteCacheDir / cache_file_name(*stored.content_hash, stored.type));
        // A cache file that is not text is as good as gone: the prompt comes back without it.
        if (!cached || !text::is_valid_utf8(*cached)) continue;
        item.content = std::move(*cached);
      } else {
        continue;
      }
      prompt.pasted.push_back(std::move(item));
    }
    out.push_back(std::move(prompt));
  };
  for (auto it = others.rbegin(); it != others.rend(); ++it) recall(*it);
  for (auto it = current.rbegin(); it != current.rend(); ++it) recall(*it);
  return out;
}

}  // namespace tavik::config
