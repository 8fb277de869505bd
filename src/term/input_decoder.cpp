/*
 * Turns the raw bytes of a terminal into key, mouse, paste and focus events, and into query
 * replies, which have a queue of their own. feed() takes bytes in, next() parses from pos_ until
 * an event is ready, and next_reply() hands out replies found during that parsing. A sequence cut
 * short stays in buf_ with pos_ at its start and is parsed again when more bytes come; expire()
 * settles it without them. Paste text bypasses the key parser and gathers in paste_ until its end
 * marker.
 */
#include "term/input_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavik::term {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Doubles as the error result of utf8_decode, so a genuine U+FFFD in the input takes the malformed
// path too and ends in the same event.
constexpr char32_t kReplacement = 0xFFFD;

// Numeric parameters of a control sequence: ';' separates parameters, ':' sub-parameters.
// Missing values read as 0; values saturate instead of wrapping.
struct Params {
  static constexpr int kMax = 8;
  static constexpr int kSub = 6;
  std::array<std::array<std::uint32_t, kSub>, kMax> v{};
  // Sub-parameters seen per parameter, the leading value counted as the first: "1;5:3" gives 1 and
  // 2.
  std::array<std::uint8_t, kMax> subs{};
  int count = 0;
  bool valid = true;

  // An explicit 0 and an absent value both give the fallback, so with a fallback of 1 the first
  // parameter of ";5" reads as 1.
  std::uint32_t get(int i, int sub = 0, std::uint32_t fallback = 0) const {
    if (i >= count || sub >= subs[static_cast<std::size_t>(i)]) return fallback;
    std::uint32_t value = v[static_cast<std::size_t>(i)][static_cast<std::size_t>(sub)];
    return value == 0 ? fallback : value;
  }
  bool has_sub(int i, int sub) const { return i < count && sub < subs[static_cast<std::size_t>(i)]; }
};

// Empty input leaves count at 0, which is how parse_csi recognises focus reports; otherwise count
// starts at 1, as no separator precedes the first parameter. "1;5:3" gives v[0][0] = 1, v[1][0] =
// 5 and v[1][1] = 3.
Params parse_params(std::string_view s) {
  Params p;
  if (s.empty()) return p;
  p.count = 1;
  p.subs[0] = 1;
  for (char c : s) {
    auto i = static_cast<std::size_t>(p.count - 1);
    if (c >= '0' && c <= '9') {
      auto& value = p.v[i][p.subs[i] - 1u];
      // Up to 0x0FFFFFFF, value * 10 + 9 still fits 32 bits; above it the value jumps to the
      // maximum and further digits keep it there.
      value = value > 0x0FFFFFFFu ? 0xFFFFFFFFu : value * 10 + static_cast<std::uint32_t>(c - '0');
    } else if (c == ';') {
      if (p.count == Params::kMax) return p;  // the rest cannot matter to any key we know
      ++p.count;
      p.subs[i + 1] = 1;
    } else if (c == ':') {
      if (p.subs[i] < Params::kSub) ++p.subs[i];
    } else {
      p.valid = false;
      return p;
    }
  }
  return p;
}

// The encoded value is one more than the bit mask: 6 means bits 5, Shift and Control, and 0 is
// read as 1, no modifiers. Locks are state, not modifiers: 65 gives bits 64, Caps Lock, recorded
// only when state is not null.
Modifiers decode_modifiers(std::uint32_t encoded, std::uint8_t* state) {
  if (encoded == 0) encoded = 1;
  std::uint32_t bits = encoded - 1;
  Modifiers m = mods::kNone;
  if (bits & 1) m |= mods::kShift;
  if (bits & 2) m |= mods::kAlt;
  if (bits & 4) m |= mods::kControl;
  if (bits & 8) m |= mods::kSuper;
  if (bits & 16) m |= mods::kHyper;
  if (bits & 32) m |= mods::kMeta;
  if (state != nullptr) {
    if (bits & 64) *state |= key_state::kCapsLock;
    if (bits & 128) *state |= key_state::kNumLock;
  }
  return m;
}

KeyKind decode_kind(std::uint32_t encoded) {
  switch (encoded) {
    case 2:
      return KeyKind::Repeat;
    case 3:
      return KeyKind::Release;
    default:
      return KeyKind::Press;
  }
}

// Protocol cells count from 1, events from 0. Both 0 and 1 give 0, so a malformed report cannot
// wrap, and large values stop at 65535.
std::uint16_t to_cell(std::uint32_t one_based) {
  if (one_based == 0) return 0;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(one_based - 1, 0xFFFF));
}

// The key a legacy control byte (below 0x20, or DEL) stands for. Carriage return is Enter and
// line feed Ctrl+J: in raw mode the terminal sends the former for the Enter key.
KeyEvent control_key(unsigned char b) {
  switch (b) {
    case 0x00:
      return KeyEvent::character(U' ', mods::kControl);
    case 0x08:
      return KeyEvent::key(KeyCode::Backspace);
    case 0x09:
      return KeyEvent::key(KeyCode::Tab);
    case 0x0D:
      return KeyEvent::key(KeyCode::Enter);
    case 0x1B:
      return KeyEvent::key(KeyCode::Esc);
    case 0x7F:
      return KeyEvent::key(KeyCode::Backspace);
    default:
      break;
  }
  // Byte 0x03 becomes Ctrl+c. Backspace, Tab and Enter lie in the same range, so the switch has to
  // take them first.
  if (b >= 0x01 && b <= 0x1A) return KeyEvent::character(U'a' + (b - 0x01), mods::kControl);
  return KeyEvent::character(U'4' + (b - 0x1C), mods::kControl);  // 0x1C..0x1F
}

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
int utf8_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Decodes one complete sequence of `len` bytes; kReplacement when it is malformed (bad
// continuation, overlong form, surrogate or out of range).
char32_t utf8_decode(const unsigned char* s, int len) {
  char32_t c = 0;
  switch (len) {
    case 2:
      c = s[0] & 0x1Fu;
      break;
    case 3:
      c = s[0] & 0x0Fu;
      break;
    default:
      c = s[0] & 0x07u;
      break;
  }
  for (int k = 1; k < len; ++k) {
    if ((s[k] & 0xC0u) != 0x80u) return kReplacement;
    c = (c << 6) | (s[k] & 0x3Fu);
  }
  if ((len == 3 && c < 0x800) || (len == 4 && c < 0x10000) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return kReplacement;
  }
  return c;
}

// Valid continuation bytes after a lead byte, counting until the first byte that is not one.
int utf8_valid_prefix(const unsigned char* s, int available) {
  // The lead byte is counted, so the result is at least 1 and a caller that advances by it moves
  // on. E2 82 41 gives 2, which leaves 41 to be read as its own key.
  int k = 1;
  while (k < available && (s[k] & 0xC0u) == 0x80u) ++k;
  return k;
}

void normalise_line_ends(std::string& text) {
  std::size_t r = text.find('\r');
  if (r == std::string::npos) return;
  const std::size_t n = text.size();
  // w never passes r, because a line end keeps its length or shrinks, so the text can be rewritten
  // in place. The blocks may overlap, hence memmove. "a\r\nb\rc" becomes "a\nb\nc".
  std::size_t w = r;
  // Runs between carriage returns move as blocks: a paste of many short lines stays fast.
  while (r < n) {
    text[w++] = '\n';
    ++r;
    if (r < n && text[r] == '\n') ++r;
    std::size_t next = text.find('\r', r);
    if (next == std::string::npos) next = n;
    if (w != r) std::memmove(text.data() + w, text.data() + r, next - r);
    w += next - r;
    r = next;
  }
  text.resize(w);
}

// nullopt tells the caller to read the code as a Unicode character. Callers ask here first, so
// that 13 comes out as Enter and not as a control character.
std::optional<KeyEvent> kitty_functional_key(std::uint32_t code) {
  switch (code) {
    case 9:
      return KeyEvent::key(KeyCode::Tab);
    case 13:
      return KeyEvent::key(KeyCode::Enter);
    case 27:
      return KeyEvent::key(KeyCode::Esc);
    case 8:
    case 127:
      return KeyEvent::key(KeyCode::Backspace);
    case 57358:
      return KeyEvent::key(KeyCode::CapsLock);
    case 57359:
      return KeyEvent::key(KeyCode::ScrollLock);
    case 57360:
      return KeyEvent::key(KeyCode::NumLock);
    case 57361:
      return KeyEvent::key(KeyCode::PrintScreen);
    case 57362:
      return KeyEvent::key(KeyCode::Pause);
    case 57363:
      return KeyEvent::key(KeyCode::Menu);
    default:
      break;
  }
  if (code >= 57376 && code <= 57398) {
    return KeyEvent::function(static_cast<std::uint8_t>(13 + (code - 57376)));
  }
  if (code >= 57399 && code <= 57427) {
    KeyEvent k;
    static constexpr std::string_view kKeypadChars = "0123456789./*-+";
    // Codes 57399 to 57413 index the characters '0' to '+'; from 57414 on they index the key
    // table, whose 14 entries end exactly at 57427. A changed range needs a matching table, or the
    // lookup runs past its end.
    if (code <= 57413) {
      k = KeyEvent::character(static_cast<char32_t>(kKeypadChars[code - 57399]));
    } else {
      static constexpr std::array<KeyCode, 14> kKeypadKeys = {
          KeyCode::Enter, KeyCode::Char,   KeyCode::Char,   KeyCode::Left,       KeyCode::Right,
          KeyCode::Up,    KeyCode::Down,   KeyCode::PageUp, KeyCode::PageDown,   KeyCode::Home,
          KeyCode::End,   KeyCode::Insert, KeyCode::Delete, KeyCode::KeypadBegin};
      k = KeyEvent::key(kKeypadKeys[code - 57414]);
      // The table gives only a key code, so the two Char entries get their character here.
      if (code == 57415) k.ch = U'=';
      if (code == 57416) k.ch = U',';
    }
    k.state |= key_state::kKeypad;
    return k;
  }
  // Media keys share one KeyCode, as do modifier keys below; the raw code kept in ch tells them
  // apart.
  if (code >= 57428 && code <= 57440) {
    KeyEvent k = KeyEvent::key(KeyCode::Media);
    k.ch = code;
    return k;
  }
  if (code >= 57441 && code <= 57454) {
    KeyEvent k = KeyEvent::key(KeyCode::Modifier);
    k.ch = code;
    return k;
  }
  return std::nullopt;
}

// The numbering skips 16, 22, 27 and 30, so each run of function keys subtracts one more than the
// run before: 15 is F5, 17 is F6, 23 is F11, 28 is F15 and 34 is F20.
std::optional<KeyEvent> tilde_key(std::uint32_t n) {
  switch (n) {
    case 1:
    case 7:
      return KeyEvent::key(KeyCode::Home);
    case 2:
      return KeyEvent::key(KeyCode::Insert);
    case 3:
      return KeyEvent::key(KeyCode::Delete);
    case 4:
    case 8:
      return KeyEvent::key(KeyCode::End);
    case 5:
      return KeyEvent::key(KeyCode::PageUp);
    case 6:
      return KeyEvent::key(KeyCode::PageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return KeyEvent::function(static_cast<std::uint8_t>(n - 10));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return KeyEvent::function(static_cast<std::uint8_t>(n - 11));
    case 23:
    case 24:
    case 25:
    case 26:
      return KeyEvent::function(static_cast<std::uint8_t>(n - 12));
    case 28:
    case 29:
      return KeyEvent::function(static_cast<std::uint8_t>(n - 13));
    case 31:
    case 32:
    case 33:
    case 34:
      return KeyEvent::function(static_cast<std::uint8_t>(n - 14));
    case 57427:
      return KeyEvent::key(KeyCode::KeypadBegin);
    default:
      return std::nullopt;
  }
}

// Shared by the CSI and SS3 forms. Z brings its own Shift, since back-tab can arrive without a
// modifier parameter.
std::optional<KeyEvent> letter_key(char final) {
  switch (final) {
    case 'A':
      return KeyEvent::key(KeyCode::Up);
    case 'B':
      return KeyEvent::key(KeyCode::Down);
    case 'C':
      return KeyEvent::key(KeyCode::Right);
    case 'D':
      return KeyEvent::key(KeyCode::Left);
    case 'H':
      return KeyEvent::key(KeyCode::Home);
    case 'F':
      return KeyEvent::key(KeyCode::End);
    case 'E':
      return KeyEvent::key(KeyCode::KeypadBegin);
    case 'P':
      return KeyEvent::function(1);
    case 'Q':
      return KeyEvent::function(2);
    case 'R':
      return KeyEvent::function(3);
    case 'S':
      return KeyEvent::function(4);
    case 'Z':
      return KeyEvent::key(KeyCode::BackTab, mods::kShift);
    default:
      return std::nullopt;
  }
}

// Both mouse encodings end here, with cb already free of any offset. The low two bits choose the
// button or wheel direction, 4, 8 and 16 are modifiers, 32 is motion and 64 the wheel. So 0 is the
// left button, 20 the same with Shift+Control, 35 a move with no button held and 65 a scroll down.
std::optional<MouseEvent> decode_mouse(std::uint32_t cb, std::uint32_t x, std::uint32_t y, bool release) {
  MouseEvent m;
  if (cb & 4) m.modifiers |= mods::kShift;
  if (cb & 8) m.modifiers |= mods::kAlt;
  if (cb & 16) m.modifiers |= mods::kControl;
  m.column = to_cell(x);
  m.row = to_cell(y);
  std::uint32_t low = cb & 3;
  if (cb & 64) {
    static constexpr std::array<MouseKind, 4> kWheel = {MouseKind::ScrollUp, MouseKind::ScrollDown,
                                                        MouseKind::ScrollLeft, MouseKind::ScrollRight};
    m.kind = kWheel[low];
    return m;
  }
  if (cb & 128) return std::nullopt;  // extra buttons 8..11: nothing uses them
  static constexpr std::array<MouseButton, 4> kButtons = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                                          MouseButton::None};
  m.button = kButtons[low];
  if (cb & 32) {
    m.kind = m.button == MouseButton::None ? MouseKind::Moved : MouseKind::Drag;
  } else if (release || m.button == MouseButton::None) {
    m.kind = MouseKind::Up;
    if (m.button == MouseButton::None) m.button = MouseButton::Left;  // X10 does not say which
  } else {
    m.kind = MouseKind::Down;
  }
  return m;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
  // Inside a paste with nothing held, the bytes go straight into the paste text: a huge paste
  // is copied once, not once into the buffer and once more out of it.
  if (in_paste_ && pos_ == buf_.size() && events_.empty()) {
    buf_.clear();
    pos_ = 0;
    auto found = bytes.find(kPasteEnd);
    if (found != std::string_view::npos) {
      paste_.append(bytes.substr(0, found));
      finish_paste();
      buf_.assign(bytes.substr(found + kPasteEnd.size()));
      return;
    }
    // The chunk may end inside the end marker, so the longest tail that could begin it, at most 5
    // bytes, waits in buf_. A chunk ending in ESC [ 2 0 holds back 4 bytes; put into paste_, they
    // would hide the marker from the next search.
    std::size_t keep = 0;
    for (std::size_t k = std::min<std::size_t>(bytes.size(), kPasteEnd.size() - 1); k > 0; --k) {
      if (kPasteEnd.starts_with(bytes.substr(bytes.size() - k))) {
        keep = k;
        break;
      }
    }
    paste_.append(bytes.substr(0, bytes.size() - keep));
    buf_.assign(bytes.substr(bytes.size() - keep));
    return;
  }
  buf_.append(bytes);
}

// Each turn returns a queued event or takes one parsing step. Step::Skipped consumes bytes without
// an event and just loops; nullopt means the bytes held so far can give no further event.
std::optional<Event> InputDecoder::next() {
  while (true) {
    if (!events_.empty()) {
      Event e = std::move(events_.front());
      events_.pop_front();
      return e;
    }
    if (in_paste_) {
      scan_paste();
      if (!events_.empty()) continue;
      compact();
      return std::nullopt;
    }
    // The rest of an oversized sequence can arrive in later feeds. It must go before parsing
    // resumes, or its digits would come out as typed keys.
    if (skipping_) skip_sequence();
    if (pos_ >= buf_.size()) {
      compact();
      return std::nullopt;
    }
    if (parse_one(false) == Step::Incomplete) {
      compact();
      return std::nullopt;
    }
  }
}

std::optional<TerminalReply> InputDecoder::next_reply() {
  if (replies_.empty()) return std::nullopt;
  TerminalReply r = replies_.front();
  replies_.pop_front();
  return r;
}

bool InputDecoder::pending() const { return in_paste_ || skipping_ || pos_ < buf_.size(); }

// True when the held bytes are exactly ESC, ESC [ or ESC O: each is a whole key press (Esc, Alt+[,
// Alt+Shift+O) and also the start of a longer sequence.
bool InputDecoder::pending_is_ambiguous() const {
  if (in_paste_ || skipping_) return false;
  std::string_view held(buf_.data() + pos_, buf_.size() - pos_);
  return held == "\x1b" || held == "\x1b[" || held == "\x1bO";
}

// The final pass never reports Incomplete, and each of its steps moves pos_ forward; that is what
// ends the loop below, so a new parse branch must do the same.
void InputDecoder::expire() {
  if (in_paste_) {
    scan_paste();
    if (in_paste_) {
      // The end marker never came: what arrived is still the user's paste, not keys.
      paste_.append(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      finish_paste();
    }
  }
  skipping_ = false;
  // A paste opened by the held bytes stays open: its own bytes follow.
  while (!in_paste_ && pos_ < buf_.size()) parse_one(true);
  compact();
}

// Drops parameter and intermediate bytes, then the final byte that ends the sequence. A byte
// outside those ranges, such as ESC, is left for the parser. If the buffer runs out first,
// skipping_ stays set and the work goes on after the next feed.
void InputDecoder::skip_sequence() {
  while (pos_ < buf_.size()) {
    auto b = static_cast<unsigned char>(buf_[pos_]);
    if (b >= 0x20 && b <= 0x3F) {
      ++pos_;
      continue;
    }
    if (b >= 0x40 && b <= 0x7E) ++pos_;
    skipping_ = false;
    return;
  }
}

void InputDecoder::compact() {
  if (pos_ >= buf_.size()) {
    buf_.clear();
    // Erasing moves the unread tail, so it waits until at least 4096 bytes are consumed and they
    // make up half the buffer. The tail moved is then no longer than the part dropped.
    pos_ = 0;
  } else if (pos_ >= 4096 && pos_ * 2 >= buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

// Does the search of feed() for paste bytes that reached buf_ first. Without a marker, pos_ stops
// before a possible partial one, and that tail is searched again together with the bytes that
// follow.
void InputDecoder::scan_paste() {
  std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
  auto found = rest.find(kPasteEnd);
  if (found != std::string_view::npos) {
    paste_.append(rest.substr(0, found));
    pos_ += found + kPasteEnd.size();
    finish_paste();
    return;
  }
  std::size_t keep = 0;
  for (std::size_t k = std::min<std::size_t>(rest.size(), kPasteEnd.size() - 1); k > 0; --k) {
    if (kPasteEnd.starts_with(rest.substr(rest.size() - k))) {
      keep = k;
      break;
    }
  }
  paste_.append(rest.substr(0, rest.size() - keep));
  pos_ = buf_.size() - keep;
}

void InputDecoder::finish_paste() {
  in_paste_ = false;
  std::string text = std::move(paste_);
  // A moved-from string has an unspecified value, so it is reset before the next paste appends to
  // it.
  paste_ = std::string();
  normalise_line_ends(text);
  events_.emplace_back(PasteEvent{std::move(text)});
}

InputDecoder::Step InputDecoder::parse_one(bool final_pass) {
  if (buf_[pos_] == kEsc) return parse_escape(pos_, final_pass);
  return parse_plain(pos_, mods::kNone, final_pass);
}

// i is where the character starts, one past pos_ when a leading ESC stands for Alt. pos_ is
// written only at the end, so an Incomplete return keeps that ESC in the buffer too.
InputDecoder::Step InputDecoder::parse_plain(std::size_t i, Modifiers extra, bool final_pass) {
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  const std::size_t size = buf_.size();
  unsigned char b = s[i];
  KeyEvent key;
  std::size_t end = i + 1;
  if (b < 0x20 || b == 0x7F) {
    key = control_key(b);
  } else if (b < 0x80) {
    key = KeyEvent::character(b, (b >= 'A' && b <= 'Z') ? mods::kShift : mods::kNone);
  } else {
    int len = utf8_length(b);
    if (len == 0) {
      key = KeyEvent::character(kReplacement);
    } else if (i + static_cast<std::size_t>(len) > size) {
      int valid = utf8_valid_prefix(s + i, static_cast<int>(size - i));
      // E2 82 at the end of the buffer could still become a character and waits. E2 41 cannot: E2
      // alone becomes a replacement, and 41 is left for the next step.
      if (valid == static_cast<int>(size - i) && !final_pass) return Step::Incomplete;
      // Cut for good, or broken by a byte that cannot continue it: one replacement character
      // for the bytes that belonged to it.
      key = KeyEvent::character(kReplacement);
      end = i + static_cast<std::size_t>(valid);
    } else {
      char32_t c = utf8_decode(s + i, len);
      if (c == kReplacement) {
        end = i + static_cast<std::size_t>(utf8_valid_prefix(s + i, len));
      } else {
        end = i + static_cast<std::size_t>(len);
      }
      key = KeyEvent::character(c);
    }
  }
  key.modifiers |= extra;
  events_.emplace_back(key);
  pos_ = end;
  return Step::Produced;
}

InputDecoder::Step InputDecoder::parse_escape(std::size_t i, bool final_pass) {
  if (i + 1 >= buf_.size()) {
    if (!final_pass) return Step::Incomplete;
    events_.emplace_back(KeyEvent::key(KeyCode::Esc));
    pos_ = i + 1;
    return Step::Produced;
  }
  char c = buf_[i + 1];
  if (c == '[') return parse_csi(i, i + 2, final_pass);
  if (c == 'O') return parse_ss3(i, final_pass);
  if (c == kEsc) {
    // Two Escapes in a row are two presses of the key.
    events_.emplace_back(KeyEvent::key(KeyCode::Esc));
    // Only the first ESC is consumed, so ESC ESC [ A still gives Esc and then Up.
    pos_ = i + 1;
    return Step::Produced;
  }
  // ESC before another byte means Alt: ESC x is Alt+x, and ESC A is Alt+Shift+A, because
  // parse_plain adds Shift for a capital.
  return parse_plain(i + 1, mods::kAlt, final_pass);
}

InputDecoder::Step InputDecoder::parse_ss3(std::size_t i, bool final_pass) {
  if (i + 2 >= buf_.size()) {
    if (!final_pass) return Step::Incomplete;
    events_.emplace_back(KeyEvent::character(U'O', mods::kAlt | mods::kShift));
    pos_ = i + 2;
    return Step::Produced;
  }
  char c = buf_[i + 2];
  std::optional<KeyEvent> key;
  if (c == 'M') {
    key = KeyEvent::key(KeyCode::Enter);
  } else if (c != 'E' && c != 'Z') {
    key = letter_key(c);
  }
  if (!key) {
    // Not a key we know: the ESC O was Alt+Shift+O typed just before the next byte.
    events_.emplace_back(KeyEvent::character(U'O', mods::kAlt | mods::kShift));
    pos_ = i + 2;
    return Step::Produced;
  }
  events_.emplace_back(*key);
  pos_ = i + 3;
  return Step::Produced;
}

// start is the index of the ESC, j the one after the bracket. For a complete sequence pos_ moves
// past the final byte before the meaning is examined, so an unknown one is swallowed whole instead
// of leaking out as typed characters.
InputDecoder::Step InputDecoder::parse_csi(std::size_t start, std::size_t j, bool final_pass) {
  const std::size_t size = buf_.size();
  if (j >= size) {
    if (!final_pass) return Step::Incomplete;
    events_.emplace_back(KeyEvent::character(U'[', mods::kAlt));
    pos_ = j;
    return Step::Produced;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(buf_.data());
  // This has to precede the general scan: M is also a valid final byte and would end the sequence
  // before its three data bytes.
  if (s[j] == 'M') {
    // X10 / normal mouse report: three bytes, each offset by 32.
    if (j + 3 >= size) {
      if (!final_pass) return Step::Incomplete;
      pos_ = size;
      return Step::Skipped;
    }
    std::uint32_t cb = s[j + 1] >= 32 ? s[j + 1] - 32u : 0;
    auto m = decode_mouse(cb, s[j + 2] >= 32 ? s[j + 2] - 32u : 0, s[j + 3] >= 32 ? s[j + 3] - 32u : 0, false);
    if (m) events_.emplace_back(*m);
    pos_ = j + 4;
    return m ? Step::Produced : Step::Skipped;
  }
  if (s[j] == '[') {
    // The Linux console's F1..F5.
    if (j + 1 >= size) {
      if (!final_pass) return Step::Incomplete;
      pos_ = size;
      return Step::Skipped;
    }
    unsigned char f = s[j + 1];
    pos_ = j + 2;
    if (f >= 'A' && f <= 'E') {
      events_.emplace_back(KeyEvent::function(static_cast<std::uint8_t>(f - 'A' + 1)));
      return Step::Produced;
    }
    return Step::Skipped;
  }
  // Parameter bytes are 0x30 to 0x3F, intermediate bytes 0x20 to 0x2F, and one final byte from
  // 0x40 to 0x7E closes the sequence.
  std::size_t k = j;
  while (k < size && s[k] >= 0x30 && s[k] <= 0x3F) ++k;
  std::size_t params_end = k;
  while (k < size && s[k] >= 0x20 && s[k] <= 0x2F) ++k;
  if (k - start > kMaxSequence) {
    // Too long to be anything we know: drop it through its final byte, however it is cut.
    pos_ = k;
    skipping_ = true;
    skip_sequence();
    return Step::Skipped;
  }
  if (k >= size) {
    if (final_pass) {
      pos_ = size;
      return Step::Skipped;
    }
    return Step::Incomplete;
  }
  if (s[k] < 0x40 || s[k] > 0x7E) {
    // Broken off by a byte that cannot belong to it: drop what came so far and read that byte
    // afresh (it may be the ESC of the next key).
    pos_ = k;
    return Step::Skipped;
  }
  pos_ = k + 1;
  if (params_end != k) return Step::Skipped;  // intermediate bytes: nothing we read uses them

  const char final = static_cast<char>(s[k]);
  std::string_view raw(buf_.data() + j, params_end - j);
  char prefix = 0;
  if (!raw.empty() && (raw[0] == '<' || raw[0] == '=' || raw[0] == '>' || raw[0] == '?')) {
    prefix = raw[0];
    raw.remove_prefix(1);
  }
  Params p = parse_params(raw);
  if (!p.valid) return Step::Skipped;

  if (prefix == '<') {
    if ((final != 'M' && final != 'm') || p.count < 3) return Step::Skipped;
    auto m = decode_mouse(p.get(0), p.get(1), p.get(2), final == 'm');
    if (!m) return Step::Skipped;
    events_.emplace_back(*m);
    return Step::Produced;
  }
  // Replies go to their own queue and return Skipped, since they put nothing in events_; next()
  // then carries on with the bytes behind them.
  if (prefix == '?') {
    if (final == 'u') replies_.emplace_back(KeyboardFlagsReply{p.get(0)});
    if (final == 'c') replies_.emplace_back(DeviceAttributesReply{});
    return Step::Skipped;
  }
  if (prefix != 0) return Step::Skipped;

  // The second parameter holds the modifiers and, as a sub-parameter, the kind: CSI 97 ; 5 : 3 u
  // is Ctrl+a being released. When it is absent, the result is no modifiers and Press.
  std::uint8_t state = key_state::kNone;
  const Modifiers modifiers = decode_modifiers(p.get(1), &state);
  const KeyKind kind = decode_kind(p.get(1, 1));
  std::optional<KeyEvent> key;

  switch (final) {
    case 'u': {
      std::uint32_t code = p.get(0);
      key = kitty_functional_key(code);
      if (!key) {
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
          return Step::Skipped;
        }
        char32_t c = code;
        // With the alternate-keys flag the terminal names the shifted key too (Ctrl+Shift+o
        // arrives as o:O); the shifted form is the character the user meant.
        std::uint32_t shifted = p.get(0, 1);
        if ((modifiers & mods::kShift) && p.has_sub(0, 1) && shifted != 0 && shifted <= 0x10FFFF) {
          c = shifted;
        }
        key = KeyEvent::character(c);
      } else if (key->code == KeyCode::Tab && (modifiers & mods::kShift)) {
        key = KeyEvent::key(KeyCode::BackTab);
      }
      break;
    }
    case '~': {
      std::uint32_t n = p.get(0);
      // The start marker of a bracketed paste makes no event. Setting in_paste_ sends the bytes
      // after it to scan_paste, so control sequences inside pasted text are not read as keys.
      if (n == 200) {
        in_paste_ = true;
        paste_.clear();
        return Step::Skipped;
      }
      // CSI 27 ; 5 ; 13 ~ gives Ctrl+Enter. tilde_key has no entry for 27, so this form must be
      // caught before it.
      if (n == 27 && p.count >= 3) {
        // xterm's modifyOtherKeys form: CSI 27 ; modifiers ; code ~ (sent by xterm and by tmux
        // with extended keys on).
        std::uint32_t code = p.get(2);
        std::uint8_t st = key_state::kNone;
        Modifiers m = decode_modifiers(p.get(1), &st);
        key = kitty_functional_key(code);
        if (!key) {
          if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return Step::Skipped;
          }
          key = KeyEvent::character(code);
        } else if (key->code == KeyCode::Tab && (m & mods::kShift)) {
          key = KeyEvent::key(KeyCode::BackTab);
        }
        key->modifiers |= m;
        key->state |= st;
        events_.emplace_back(*key);
        return Step::Produced;
      }
      key = tilde_key(n);
      break;
    }
    case 'I':
      if (p.count == 0) {
        events_.emplace_back(FocusGained{});
        return Step::Produced;
      }
      return Step::Skipped;
    case 'O':
      if (p.count == 0) {
        events_.emplace_back(FocusLost{});
        return Step::Produced;
      }
      return Step::Skipped;
    case 'R':
      // A cursor position report shares its form with F3 plus modifiers ("CSI 1 ; m R"); a row
      // other than 1, or an outstanding query, tells them apart.
      if (p.count == 2 && (expect_cursor_report_ || p.get(0) != 1)) {
        replies_.emplace_back(CursorPositionReply{to_cell(p.get(0, 0, 1)), to_cell(p.get(1, 0, 1))});
        return Step::Skipped;
      }
      key = letter_key(final);
      break;
    default:
      key = letter_key(final);
      break;
  }
  if (!key) return Step::Skipped;
  // Modifiers and state are merged, not assigned, to keep what the lookup set itself: Shift for
  // CSI Z, the keypad flag for keypad keys.
  key->modifiers |= modifiers;
  key->kind = kind;
  key->state |= state;
  events_.emplace_back(*key);
  return Step::Produced;
}

}  // namespace tavik::term
