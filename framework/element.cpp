#include "element.h"

#include <functional>

namespace fw {

std::string ElementId::text() const { return index ? name + "[" + std::to_string(*index) + "]" : name; }

size_t ElementIdHash::operator()(const ElementId& id) const {
  size_t h = std::hash<std::string>()(id.name);
  return id.index ? h ^ (std::hash<int64_t>()(*id.index) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)) : h;
}

Listeners& Node::listeners() {
  if (!on) on = std::make_unique<Listeners>();
  return *on;
}

Element::Element() : node_(std::make_unique<Node>()) {}
Element::Element(Kind k) : node_(std::make_unique<Node>()) { node_->kind = k; }
Element::~Element() = default;

Element Element::text_element(std::string content) {
  Element e(Kind::Text);
  e.node_->content = std::move(content);
  return e;
}

Element div() { return Element(Kind::Div); }

Element text(std::string content) { return Element::text_element(std::move(content)); }

Element svg(std::string asset_path) {
  Element e(Kind::Svg);
  e.node().content = std::move(asset_path);
  return e;
}

Element img(std::string asset_path) {
  Element e(Kind::Img);
  e.node().content = std::move(asset_path);
  return e;
}

Element img(Image image) {
  Element e(Kind::Img);
  e.node().image = std::move(image);
  return e;
}

Element canvas(PrepareFn prepare, PaintFn paint) {
  Element e(Kind::Canvas);
  e.node().prepare = std::move(prepare);
  e.node().paint = std::move(paint);
  return e;
}

Element canvas(std::function<void(Bounds, Window&, App&)> paint) {
  return canvas(nullptr, [paint = std::move(paint)](Bounds b, std::any&, Window& w, App& a) { paint(b, w, a); });
}

}  // namespace fw
