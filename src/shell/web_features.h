// The engine features of the web view that the program sets apart from
// WebKit's defaults.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string_view>

namespace keyloft {

// Turns off each feature of `view` whose WebKit identifier is in
// `identifiers`; an identifier this WebKit does not know is passed over.
void turn_off_web_features(WebKitWebView* view, std::span<const std::string_view> identifiers);

// Scrolls the page's scrolling areas (the entry table's card, the file tree)
// on the page's own thread, painted with the page, instead of on WebKit's
// compositing thread. A scrolling area that the compositor scrolls is a
// layer of its own, painted several screens ahead, and every change of its
// content's height (a filter that shortens the table, another file shown)
// paints that whole layer again: on a machine that draws in software, some
// 15 MB of fresh tiles, 15 to 20 ms of a keystroke. Painted with the page,
// only the part of the area on screen is painted, and only where it changed.
void scroll_areas_with_the_page(WebKitWebView* view);

}  // namespace keyloft
