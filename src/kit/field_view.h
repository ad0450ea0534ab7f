// The text field's view: the element that draws the line, caret and selection,
// scrolls the caret into sight, forwards keys, mouse and actions to the model,
// and serves the window's platform text input while the field has focus.
#pragma once

#include <memory>
#include <string>

#include "kit/field.h"
#include "kit/field_line.h"
#include "framework/clipboard.h"
#include "framework/element.h"
#include "framework/window.h"

namespace field {

// The model's modifiers from the framework's.
Mods mods_of(const fw::Modifiers& m);

// The application's clipboard as the model reaches it.
class AppClipboard final : public Clipboard {
 public:
  explicit AppClipboard(fw::Clipboard& c) : c_(c) {}
  std::optional<std::string> read_text() override { return c_.read_text(); }
  void write_text(std::string_view text) override { c_.write_text(std::string(text)); }

 private:
  fw::Clipboard& c_;
};

// What the prepare step hands to the paint step.
struct Painted {
  std::shared_ptr<const PieceLine> line;
  float shift = 0;
  fw::Hsla colour;
  std::optional<fw::Bounds> caret;
  std::optional<fw::Bounds> selection;
};

// A field with its focus handle, owned by a view through a shared pointer.
class FieldView : public std::enable_shared_from_this<FieldView> {
 public:
  explicit FieldView(std::string placeholder = {}, std::size_t max_chars = UNBOUNDED, Filter filter = {})
      : model(std::move(placeholder), max_chars, std::move(filter)) {}
  TextField model;
  fw::FocusHandle focus_handle;

  // The field's element: listeners, I-beam, one `TextElement` child.
  fw::Element render(fw::Window& window, fw::App& app);
  // The layout of one frame within `bounds` (also moves `model.scroll`).
  Painted prepare(fw::Bounds bounds, fw::Window& window);
  // Paints `p` and records the line and bounds in the model.
  void paint(fw::Bounds bounds, const Painted& p, fw::Window& window);

 private:
  // Shaped pieces of the lines laid out last: typing reshapes one of them.
  PieceCache pieces_;
};

// The element drawing `view`'s line, full width and the window's line height.
fw::Element TextElement(std::shared_ptr<FieldView> view, fw::Window& window);

}  // namespace field
