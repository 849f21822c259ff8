/*
 * Translates 16-bit glyph codes into symbolic icon names through a fixed table built at compile
 * time. A lookup compares the code with the entries in turn and returns the first match, or
 * nothing for a code that is not listed. The names are string literals, so a returned view stays
 * valid for the whole run. Whether the current icon theme has the icon is not checked here; the
 * icon builder asks the theme before using the name.
 */
#include "shim/glyphs.hpp"

#include <array>
#include <utility>

namespace rivi_dadu_sys {

namespace {

// The size is spelled out and must change with the entries. One entry too many does not compile,
// while one too few leaves a zero code with an empty name, which a lookup of 0 would then match.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 49> table{{
    {0xE700, "open-menu-symbolic"},          {0xE706, "display-brightness-symbolic"},
    {0xE708, "weather-clear-night-symbolic"},{0xE70D, "go-down-symbolic"},
    {0xE70E, "go-up-symbolic"},              {0xE70F, "document-edit-symbolic"},
    {0xE710, "list-add-symbolic"},           {0xE711, "window-close-symbolic"},
    {0xE712, "view-more-symbolic"},          {0xE713, "emblem-system-symbolic"},
    {0xE715, "mail-unread-symbolic"},        {0xE71A, "media-playback-stop-symbolic"},
    {0xE71C, "view-list-symbolic"},          {0xE71F, "zoom-out-symbolic"},
    {0xE721, "system-search-symbolic"},      {0xE722, "camera-photo-symbolic"},
    {0xE72A, "go-next-symbolic"},            {0xE72B, "go-previous-symbolic"},
    {0xE72C, "view-refresh-symbolic"},       {0xE72D, "send-to-symbolic"},
    {0xE734, "starred-symbolic"},            {0xE738, "list-remove-symbolic"},
    {0xE739, "checkbox-symbolic"},           {0xE73E, "object-select-symbolic"},
    {0xE749, "printer-symbolic"},            {0xE74D, "user-trash-symbolic"},
    {0xE74E, "document-save-symbolic"},      {0xE768, "media-playback-start-symbolic"},
    {0xE769, "media-playback-pause-symbolic"},{0xE77F, "edit-paste-symbolic"},
    {0xE793, "face-smile-symbolic"},         {0xE7A6, "edit-redo-symbolic"},
    {0xE7A7, "edit-undo-symbolic"},          {0xE7BA, "dialog-warning-symbolic"},
    {0xE7C3, "x-office-document-symbolic"},  {0xE80F, "go-home-symbolic"},
    {0xE8A3, "zoom-in-symbolic"},            {0xE8A4, "view-grid-symbolic"},
    {0xE8A5, "text-x-generic-symbolic"},     {0xE8B7, "folder-symbolic"},
    {0xE8C6, "edit-cut-symbolic"},           {0xE8C8, "edit-copy-symbolic"},
    {0xE8CB, "view-sort-ascending-symbolic"},{0xE8E5, "document-open-symbolic"},
    {0xE8FD, "view-list-bullet-symbolic"},   {0xE91F, "color-select-symbolic"},
    {0xE93B, "applications-science-symbolic"},{0xE943, "text-x-script-symbolic"},
    {0xE946, "dialog-information-symbolic"},
}};

}  // namespace

std::optional<std::string_view> glyph_icon_name(std::uint16_t glyph)
{
    // The scan does not depend on the codes being sorted; if a code were listed twice, the earlier
    // entry would win.
    for (const auto& [code, name] : table)
        if (code == glyph) return name;
    return std::nullopt;
}

}  // namespace rivi_dadu_sys
