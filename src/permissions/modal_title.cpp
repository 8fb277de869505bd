/*
 * Assembles a question's title from its parts, with a default for the tone and a marked suffix for
 * the agent's name.
 */
#include "permissions/modal_title.hpp"

namespace tavik::permissions::permission_modal {

ModalTitle title_line(std::string_view text, std::optional<TitleTone> tone, std::optional<std::string> detail,
                      std::optional<std::string_view> name) {
  ModalTitle title;
  title.text = std::string(text);
  title.tone = tone.value_or(TitleTone::Permission);
  // A name that is present but empty still produces a suffix.
  if (name) title.suffix = "\u00b7 @" + std::string(*name);
  title.detail = std::move(detail);
  return title;
}

}  // namespace tavik::permissions::permission_modal
