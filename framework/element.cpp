/*
 * Builds the nodes of the element tree and strips input from a subtree. Each Element owns one heap
 * Node, so moving an Element moves only the pointer and the builder calls in the header write
 * straight into that node. The free functions create a node of one kind and fill its content,
 * image or canvas steps. inert walks a subtree depth first, clearing listeners and reporting
 * upward whether anything below took clicks.
 */
#include "element.h"

#include <functional>

namespace fw {

std::string ElementId::text() const { return index ? name + "[" + std::to_string(*index) + "]" : name; }

size_t ElementIdHash::operator()(const ElementId& id) const {
  size_t h = std::hash<std::string>()(id.name);
  // Without an index the hash is the name's alone; with one, the index's hash is mixed with
  // shifted copies of the name's hash, so "row" with index 1 and with index 2 hash apart.
  return id.index ? h ^ (std::hash<int64_t>()(*id.index) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)) : h;
}

Listeners& Node::listeners() {
  // Listeners are created on first use, so nodes that take no input carry none.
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

namespace {

// Whether anything under `n` took clicks.
bool make_inert(Node& n) {
  bool inside = false;
  // The recursive call comes first so that `||` never skips a child once `inside` is true.
  for (Element& child : n.children) inside = make_inert(child.node()) || inside;
  bool clicked = n.on && !n.on->click.empty();
  if (n.on) {
    // The innermost control is dimmed; a row around others stays readable.
    if (clicked && !inside) n.style.opacity *= 0.45f;
    n.on->click.clear();
    n.on->down.clear();
    n.on->up.clear();
    n.on->up_out.clear();
    n.on->key_down.clear();
    n.on->actions.clear();
    n.on->hover = nullptr;
    n.on->active = nullptr;
    // Move, scroll and tooltip listeners are kept, so scrolling and tooltips still work.
    n.on->focus.reset();
  }
  if (n.style.cursor == Cursor::Pointer) n.style.cursor = Cursor::Default;
  return clicked || inside;
}

}  // namespace

void inert(Element& e) { make_inert(e.node()); }

Element text(std::string content) { return Element::text_element(std::move(content)); }

Element text_forms(std::vector<std::string> forms) {
  // `forms` must hold at least one entry; the rest become the shorter forms in the given order.
  Element e = Element::text_element(std::move(forms.front()));
  e.node().shorter.assign(std::make_move_iterator(forms.begin() + 1), std::make_move_iterator(forms.end()));
  return e;
}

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
  // No prepare step runs, and the paint step ignores the prepared value.
  return canvas(nullptr, [paint = std::move(paint)](Bounds b, std::any&, Window& w, App& a) { paint(b, w, a); });
}

}  // namespace fw
