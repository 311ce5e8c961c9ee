#include "ipc/answer_text.h"

#include <algorithm>

namespace velmora::ipc {

std::string LiveText::For(const core::LiveView& view) {
  std::lock_guard lock(mu_);
  // Where the new window starts in the last one: points dropped from its
  // front are gone, new ones come after its end.
  size_t from = points_.size();
  if (!view.Points.empty()) {
    auto first = std::find_if(points_.begin(), points_.end(),
                              [&](const auto& kept) { return kept.first == view.Points.front(); });
    from = static_cast<size_t>(first - points_.begin());
  }
  std::vector<std::pair<core::LivePoint, std::string>> now;
  now.reserve(view.Points.size());
  std::string text = R"({"points":[)";
  for (size_t i = 0; i < view.Points.size(); ++i) {
    const core::LivePoint& point = view.Points[i];
    size_t old = from + i;
    bool same = old < points_.size() && points_[old].first == point;
    now.emplace_back(point, same ? std::move(points_[old].second) : json::Dump(json::From(point)));
    if (i > 0) text += ',';
    text += now.back().second;
  }
  points_ = std::move(now);
  text += R"(],"route_name":)";
  text += json::Dump(Json(view.RouteName));
  text += R"(,"decisions":)";
  text += decisions_.Locked(view.Decisions);
  text += R"(,"regions":)";
  text += regions_.Locked(view.Regions);
  text += "}\n";
  return text;
}

}  // namespace velmora::ipc
