/*
 * Walks WebKit's full feature list and switches off, in the view's own settings, the entries a
 * caller names; the scrolling function is that walk with one fixed name.
 */
#include "shell/web_features.h"

#include <algorithm>

namespace keyloft {

void turn_off_web_features(WebKitWebView* view, std::span<const std::string_view> identifiers) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Borrows the feature's own string, so it is valid only until the list is released below.
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    if (std::ranges::find(identifiers, identifier) != identifiers.end())
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  // The list was handed over with ownership; the settings still belong to the view.
  webkit_feature_list_unref(features);
}

void scroll_areas_with_the_page(WebKitWebView* view) {
  static constexpr std::string_view kCompositorScrolling[] = {"AsyncOverflowScrolling"};
  turn_off_web_features(view, kCompositorScrolling);
}

}  // namespace keyloft
