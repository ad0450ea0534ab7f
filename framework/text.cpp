/*
 * Registers font files with Qt and aliases, shapes single UTF-8 lines into glyph runs, paints
 * them, and caches wrapped or elided blocks of lines. shape_line lays the text out at a whole
 * multiple of its size and keeps the glyph runs, metrics and byte-to-UTF-16 maps. It then drops
 * the layout, which layout() rebuilds when a caret query needs it. paint blends a cached image of
 * a small line and draws a large one run by run. TextCache::end_frame must run each frame to evict
 * blocks left unused.
 */
#include "text.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <fontconfig/fontconfig.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace fw {

namespace {

// Alias to family; written by alias_font, read by resolve_family.
std::map<std::string, std::string>& aliases() {
  static std::map<std::string, std::string> a;
  return a;
}

// Qt sizes fonts in points; views speak logical pixels at 96 per inch.
constexpr double PX_TO_PT = 72.0 / 96.0;

// Rounded and clamped before the cast: 450.6 gives 451, 0 gives 1.
QFont::Weight qweight(float w) { return static_cast<QFont::Weight>(std::clamp(static_cast<int>(std::lround(w)), 1, 1000)); }

QColor qcolor(Hsla c) { return QColor::fromRgba(c.argb()); }

// Qt rounds font sizes to whole pixels; a fractional size is shaped at a
// multiple that is whole and scaled back when measured and painted.
float scale_for(float size) {
  // The first of 1, 2, 4, 8 that makes the size whole within 0.01: 13.5 gives 2, 13.25 gives 4,
  // and 13.3 falls through to 8.
  for (float k : {1.f, 2.f, 4.f, 8.f})
    if (std::fabs(size * k - std::round(size * k)) < 0.01f) return k;
  return 8;
}

bool holds(QFile& copy, const std::string& sha256) {
  // False when the file cannot be opened; Qt's hex digest is lowercase, so `sha256` must be too.
  if (!copy.open(QIODevice::ReadOnly)) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  return hash.addData(&copy) && hash.result().toHex().toStdString() == sha256;
}

// Qt's id for the font: from the copy when it holds the same bytes.
int add_font(const FontFile& file) {
  if (QFile copy(QString::fromStdString(file.copy)); !file.copy.empty() && holds(copy, file.sha256))
    return QFontDatabase::addApplicationFont(copy.fileName());
  // fromRawData borrows the bytes.
  QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(file.bytes.data()), static_cast<qsizetype>(file.bytes.size()));
  return QFontDatabase::addApplicationFontFromData(data);
}

}  // namespace

// Stops at the first failing font, and fonts added before it stay registered. Each font adds its
// first family once, in order.
fw::Result<std::vector<std::string>> register_fonts(std::span<const FontFile> files) {
  std::vector<std::string> families;
  for (const FontFile& file : files) {
    int id = add_font(file);
    if (id < 0) return fw::err("the text system rejected a font");
    QStringList names = QFontDatabase::applicationFontFamilies(id);
    if (names.isEmpty()) return fw::err("a font declares no family");
    std::string first = names.front().toStdString();
    if (std::find(families.begin(), families.end(), first) == families.end()) families.push_back(first);
  }
  return families;
}

// Replaces any earlier target; the Qt substitution lets QFont find the family by the alias.
void alias_font(const std::string& alias, const std::string& family) {
  aliases()[alias] = family;
  QFont::insertSubstitution(QString::fromStdString(alias), QString::fromStdString(family));
}

// One lookup, not chained; unknown names come back unchanged.
std::string resolve_family(const std::string& name) {
  const std::string& key = name.empty() ? std::string(SYSTEM_FONT) : name;
  auto it = aliases().find(key);
  return it == aliases().end() ? key : it->second;
}

// 16 px becomes 12 pt. Without hinting, advances scale with the size, so a line shaped at a
// multiple can be divided back.
QFont qfont(const Font& font, float size) {
  QFont f(QString::fromStdString(resolve_family(font.family)));
  f.setPointSizeF(size * PX_TO_PT);
  f.setWeight(qweight(font.weight));
  f.setItalic(font.italic);
  f.setKerning(true);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

ShapedLine::ShapedLine() = default;
ShapedLine::~ShapedLine() = default;
ShapedLine::ShapedLine(ShapedLine&&) noexcept = default;
ShapedLine& ShapedLine::operator=(ShapedLine&&) noexcept = default;

// Continuation bytes count as their character's start; the x at the shaped size is divided back by
// scale_.
float ShapedLine::x_for_index(size_t index) const {
  if (index >= text_.size()) return width_;
  return static_cast<float>(layout().lineAt(0).cursorToX(utf16_of_byte_[index])) / scale_;
}

// Both units of a surrogate pair map to one byte, so the result is always a character start or the
// length.
size_t ShapedLine::index_for_x(float x) const {
  if (text_.empty()) return 0;
  if (x >= width_) return text_.size();
  int u = layout().lineAt(0).xToCursor(x * scale_, QTextLine::CursorBetweenCharacters);
  u = std::clamp(u, 0, static_cast<int>(byte_of_utf16_.size()) - 1);
  return byte_of_utf16_[static_cast<size_t>(u)];
}

namespace {

// Vertical hinting goes through FreeType's auto-hinter in its light mode: the
// bundled faces carry no hints of their own, and without it they stay
// unhinted. Faces asked for without hinting are unaffected.
void use_autohinter() {
  // Loads the rule into fontconfig's current configuration once per process; a failure is ignored.
  static const bool done = [] {
    const char* rule =
        "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig><match target=\"font\">"
        "<edit name=\"autohint\" mode=\"assign\"><bool>true</bool></edit></match></fontconfig>";
    return FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(rule), FcFalse) == FcTrue;
  }();
  (void)done;
}

// The face of `raw` at `pixel_size` with vertical hinting: stems and
// baselines land on pixel rows while advances stay those of the layout.
// None when the face cannot be found again under its names.
std::optional<QRawFont> hinted_face(const QRawFont& raw, qreal pixel_size) {
  // Misses are cached as none, so a face that cannot be found is not searched for again.
  static std::map<std::tuple<QString, QString, qreal>, std::optional<QRawFont>> faces;
  auto key = std::make_tuple(raw.familyName(), raw.styleName(), pixel_size);
  auto it = faces.find(key);
  if (it != faces.end()) return it->second;
  use_autohinter();
  QFont f(raw.familyName());
  f.setStyleName(raw.styleName());
  // QFont takes whole pixels; the exact size is set on the raw font below.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
  f.setHintingPreference(QFont::PreferVerticalHinting);
  QRawFont h = QRawFont::fromFont(f);
  std::optional<QRawFont> out;
  // A substituted face's glyph ids would not match those of the run.
  if (h.isValid() && h.familyName() == raw.familyName() && h.styleName() == raw.styleName()) {
    h.setPixelSize(pixel_size);
    out = h;
  }
  return faces.emplace(key, out).first->second;
}

// The smallest rectangle holding every pixel of `img` (premultiplied ARGB)
// that is not fully clear.
QRect inked(const QImage& img) {
  // With no inked row, top stays -1 and the result is an empty QRect.
  int left = img.width(), right = -1, top = -1, bottom = -1;
  for (int y = 0; y < img.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    int first = 0, last = img.width() - 1;
    while (first <= last && row[first] == 0) ++first;
    // In premultiplied ARGB only a fully clear pixel is 0; the right-hand scan stops at `first` at
    // the latest.
    if (first > last) continue;
    while (row[last] == 0) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    if (top < 0) top = y;
    bottom = y;
  }
  return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

// One entry per glyphs_ entry, at the same index. Runs shaped at scale 2 with 27 px faces are
// hinted at 13.5 px, with their positions halved. A face that cannot be found leaves an empty run,
// which is painted unhinted.
const std::vector<QGlyphRun>& ShapedLine::hinted() const {
  if (hinted_) return *hinted_;
  hinted_.emplace();
  for (const Glyphs& g : glyphs_) {
    QGlyphRun run = g.run;
    if (auto face = hinted_face(run.rawFont(), run.rawFont().pixelSize() / scale_)) {
      run.setRawFont(*face);
      QList<QPointF> at = run.positions();
      for (QPointF& pt : at) pt /= scale_;
      run.setPositions(at);
    } else {
      run = {};
    }
    hinted_->push_back(std::move(run));
  }
  return *hinted_;
}

// Glyph positions are measured from the line's top. Hinted faces serve only ratio 1; scaled runs
// are drawn through a 1/scale_ transform.
void ShapedLine::draw_runs(QPainter& p, float x, float baseline, Hsla color, float dpr) const {
  float top = baseline - ascent_;
  const std::vector<QGlyphRun>* hinted_runs = dpr == 1 ? &hinted() : nullptr;
  for (size_t i = 0; i < glyphs_.size(); ++i) {
    const Glyphs& g = glyphs_[i];
    QColor c = qcolor(g.color ? *g.color : color);
    if (p.pen().color() != c || p.pen().style() != Qt::SolidLine) p.setPen(c);
    if (hinted_runs && !(*hinted_runs)[i].isEmpty()) {
      p.drawGlyphRun(QPointF(x, top), (*hinted_runs)[i]);
    } else if (scale_ == 1) {
      p.drawGlyphRun(QPointF(x, top), g.run);
    } else {
      p.save();
      p.translate(x, top);
      p.scale(1 / scale_, 1 / scale_);
      p.drawGlyphRun(QPointF(0, 0), g.run);
      p.restore();
    }
    // The underline spans the run's own glyphs: one device-pixel-aligned
    // pixel row under the baseline.
    if (g.underline) {
      // Rounded in device pixels and kept at least one: position 3 at scale 2 and ratio 2 gives 3
      // device pixels, 1.5 px below the baseline.
      float below = std::max(1.f, std::round(static_cast<float>(g.run.rawFont().underlinePosition()) / scale_ * dpr)) / dpr;
      p.fillRect(QRectF(x + g.underline->first, baseline + below, g.underline->second - g.underline->first, 1), c);
    }
  }
}

void ShapedLine::paint(QPainter& p, Point origin, float line_height, Hsla color) const {
  // The baseline centres ascent plus descent in line_height: top 10, height 20, ascent 12 and
  // descent 4 give 10 + 2 + 12 = 24.
  if (glyphs_.empty()) return;
  float dpr = p.device() ? static_cast<float>(p.device()->devicePixelRatioF()) : 1;
  // The baseline on a device pixel row.
  float baseline = std::round((origin.y + (line_height - (ascent_ + descent_)) / 2 + ascent_) * dpr) / dpr;
  // Short lines are blended from an image of their glyphs made on first use
  // for each colour, scale and quarter-pixel phase: one blend instead of one
  // per glyph. The image has room around the line for overhanging glyphs.
  int pad = static_cast<int>(std::ceil(ascent_ * dpr / 2)) + 1;
  // Width 100, ascent 12 and descent 4 at ratio 2 give pad 13 and an image of 226 × 58.
  int w = static_cast<int>(std::ceil(width_ * dpr)) + 2 * pad, h = static_cast<int>(std::ceil((ascent_ + descent_) * dpr)) + 2 * pad;
  // Above 65536 pixels the line is drawn run by run, uncached.
  if (w * h > 64 * 1024) {
    draw_runs(p, origin.x, baseline, color, dpr);
    return;
  }
  // Quarter-pixel phase: 10.3 gives pixel 10 and phase 0.25; 10.9 rounds to phase 1, which is
  // carried into pixel 11.
  float dx = origin.x * dpr, whole = std::floor(dx), phase = std::round((dx - whole) * 4) / 4;
  if (phase >= 1) {
    whole += 1;
    phase = 0;
  }
  float image_baseline = std::round(static_cast<float>(pad) + ascent_ * dpr) / dpr;
  uint32_t argb = color.argb();
  // At most four sprites are kept; the oldest made goes first, even if it was used recently.
  auto it = std::find_if(sprites_.begin(), sprites_.end(),
                         [&](const Sprite& s) { return s.argb == argb && s.dpr == dpr && s.phase == phase; });
  if (it == sprites_.end()) {
    if (sprites_.size() >= 4) sprites_.erase(sprites_.begin());
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(dpr);
    QPainter ip(&img);
    // The image's pixel ratio makes ip work in logical units, hence the division.
    draw_runs(ip, (static_cast<float>(pad) + phase) / dpr, image_baseline, color, dpr);
    ip.end();
    // A copy of the inked part is kept: an image once painted on holds its
    // paint engine for as long as it lives, and the padding around the
    // glyphs is mostly clear.
    QRect ink = inked(img);
    QImage kept = ink.isEmpty() ? QImage() : img.copy(ink);
    kept.setDevicePixelRatio(dpr);
    sprites_.push_back({argb, dpr, phase, std::move(kept), ink.topLeft()});
    it = std::prev(sprites_.end());
  }
  // With no ink the image is null and nothing is drawn.
  if (it->image.isNull()) return;
  // Restores the ink's place in the padded box and puts the image's baseline on the line's
  // baseline.
  float left = (whole - static_cast<float>(pad) + static_cast<float>(it->at.x())) / dpr;
  p.drawImage(QPointF(left, baseline - image_baseline + static_cast<float>(it->at.y()) / dpr), it->image);
}

// For ASCII text, runs of 4, 3 and 1 over 10 bytes give ranges [0,4), [4,7) and [7,10). The last
// run always reaches the end, and empty runs are skipped.
std::unique_ptr<QTextLayout> ShapedLine::lay_out() const {
  const std::vector<TextRun>& runs = runs_;
  const std::string_view text = text_;
  Font base = runs.empty() ? Font{} : runs.front().font;
  auto layout = std::make_unique<QTextLayout>(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                              qfont(base, shaped_size_));
  QList<QTextLayout::FormatRange> formats;
  size_t at = 0;
  for (size_t r = 0; r < runs.size() && at < text.size(); ++r) {
    size_t end = r + 1 == runs.size() ? text.size() : std::min(text.size(), at + runs[r].len);
    if (end == at) continue;
    QTextLayout::FormatRange f;
    f.start = utf16_of_byte_[at];
    f.length = utf16_of_byte_[end] - f.start;
    f.format.setFont(qfont(runs[r].font, shaped_size_));
    if (runs[r].color) f.format.setForeground(qcolor(*runs[r].color));
    formats.push_back(f);
    at = end;
  }
  layout->setFormats(formats);
  QTextOption opt;
  opt.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(opt);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) line.setLineWidth(1e7);
  layout->endLayout();
  return layout;
}

// Rebuilt on first need after shape_line drops it, then kept.
const QTextLayout& ShapedLine::layout() const {
  if (!layout_) layout_ = lay_out();
  return *layout_;
}

// lay_out reads the maps, runs and size, so they come first. The underline ranges and glyph runs
// need the layout before it is dropped.
ShapedLine shape_line(std::string_view text, float size, const std::vector<TextRun>& runs) {
  ShapedLine l;
  l.text_ = std::string(text);
  // Map byte offsets to UTF-16 offsets and back (continuation bytes map to
  // their character's start).
  l.utf16_of_byte_.assign(text.size() + 1, 0);
  int u = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Lead bytes start characters. Bytes of 0xF0 and above begin four-byte ones, whose two UTF-16
    // units map back to one byte. For a, é, 😀: utf16_of_byte_ is 0,1,1,2,2,2,2,4 and
    // byte_of_utf16_ is 0,1,3,3,7.
    if ((c & 0xC0) != 0x80) {
      l.utf16_of_byte_[i] = u;
      l.byte_of_utf16_.push_back(i);
      if (c >= 0xF0) {
        l.byte_of_utf16_.push_back(i);
        u += 2;
      } else {
        u += 1;
      }
    } else {
      l.utf16_of_byte_[i] = l.utf16_of_byte_[i - 1];
    }
  }
  l.utf16_of_byte_[text.size()] = u;
  l.byte_of_utf16_.push_back(text.size());

  l.runs_ = runs;
  // Size 13.5 is shaped at 27 with scale 2, and the metrics are divided back.
  l.scale_ = scale_for(size);
  l.shaped_size_ = size * l.scale_;
  l.layout_ = l.lay_out();
  QTextLine line = l.layout_->lineAt(0);
  if (line.isValid()) {
    l.width_ = static_cast<float>(line.naturalTextWidth()) / l.scale_;
    l.ascent_ = static_cast<float>(line.ascent()) / l.scale_;
    l.descent_ = static_cast<float>(line.descent()) / l.scale_;
  }
  for (size_t r = 0, at = 0; r < runs.size() && at < text.size(); ++r) {
    size_t end = r + 1 == runs.size() ? text.size() : std::min(text.size(), at + runs[r].len);
    int from = l.utf16_of_byte_[at], to = l.utf16_of_byte_[end];
    std::optional<std::pair<float, float>> under;
    if (runs[r].underline) under = std::pair{l.x_for_index(at), l.x_for_index(end)};
    if (to > from)
      for (QGlyphRun& g : l.layout_->glyphRuns(from, to - from)) {
        l.glyphs_.push_back({std::move(g), runs[r].color, under});
        under.reset();  // once per run, whatever faces it falls back to
      }
    at = end;
  }
  l.layout_.reset();
  return l;
}

namespace {

Font font_of(const ResolvedText& s) { return Font{s.family, s.weight, s.italic}; }

QTextOption wrap_option(QTextOption::WrapMode mode) {
  QTextOption o;
  o.setWrapMode(mode);
  return o;
}

// Byte ranges of the lines `text` wraps into at `width`.
std::vector<std::pair<size_t, size_t>> wrap_lines(const QString& s, const QFont& f, float width) {
  QTextLayout layout(s, f);
  layout.setTextOption(wrap_option(QTextOption::WordWrap));
  layout.beginLayout();
  std::vector<std::pair<size_t, size_t>> out;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(width, 0.f));
    out.emplace_back(line.textStart(), line.textStart() + line.textLength());
  }
  layout.endLayout();
  return out;
}

}  // namespace

// Folds each field's hash into h; the strings hash by content, not by address.
size_t TextCache::KeyHash::operator()(const Key& k) const {
  size_t h = std::hash<std::string_view>()(k.text);
  auto mix = [&](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string_view>()(k.family));
  for (float f : {k.size, k.weight, k.line_height, k.width}) mix(std::hash<float>()(f));
  mix(k.flags);
  return h;
}

std::shared_ptr<TextBlock> TextCache::block(const std::string& text, const ResolvedText& style, float width) {
  // Ellipsis keeps the width to cut at. Plain nowrap drops it to -1, so one entry serves every
  // width.
  bool nowrap = style.white_space == WhiteSpace::NoWrap || style.ellipsis;
  if (nowrap && !style.ellipsis) width = -1;
  // Widths that differ by less than 1/64 px share an entry.
  if (width >= 0) width = std::floor(width * 64) / 64;
  // Bits: italic 1, ellipsis 2, nowrap 4, underline 8.
  uint8_t flags = static_cast<uint8_t>(style.italic | style.ellipsis << 1 | nowrap << 2 | style.underline << 3);
  Key key{text, style.family, style.size, style.weight, style.line_height, width, flags};
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // Marks the entry as used this frame.
    it->second.frame = frame_;
    return it->second.block;
  }
  auto b = std::make_shared<TextBlock>();
  b->line_height = style.line_px();
  Font font = font_of(style);
  std::vector<TextRun> runs{{text.size(), font, std::nullopt, style.underline}};
  if (nowrap || width < 0) {
    b->lines.push_back(shape_line(text, style.size, runs));
    // Elided in the font at the shaping multiple, with the width scaled alike, so it agrees with
    // the shaped line.
    if (style.ellipsis && width >= 0 && b->lines.back().width() > width + 0.01f) {
      QString s = QString::fromStdString(text);
      float k = scale_for(style.size);
      QString cut = QFontMetricsF(qfont(font, style.size * k)).elidedText(s, Qt::ElideRight, width * k);
      std::string c = cut.toStdString();
      runs[0].len = c.size();
      b->lines.back() = shape_line(c, style.size, runs);
    }
  } else {
    QString s = QString::fromStdString(text);
    float k = scale_for(style.size);
    for (auto [a, e] : wrap_lines(s, qfont(font, style.size * k), width * k)) {
      // Whitespace at the line's ends is trimmed, and the run covers exactly that line.
      std::string part = s.mid(static_cast<qsizetype>(a), static_cast<qsizetype>(e - a)).trimmed().toStdString();
      runs[0].len = part.size();
      b->lines.push_back(shape_line(part, style.size, runs));
    }
    // At least one line, which `front()` below needs.
    if (b->lines.empty()) b->lines.push_back(shape_line("", style.size, runs));
  }
  for (auto& l : b->lines) b->width = std::max(b->width, l.width());
  const ShapedLine& first = b->lines.front();
  // Same centring as paint: height 20, ascent 12 and descent 4 give 14.
  b->first_baseline = (b->line_height - (first.ascent() + first.descent())) / 2 + first.ascent();
  // The stored key views these owned strings, not the caller's; the heap array keeps their
  // addresses when the entry moves.
  Entry e{std::make_unique<std::string[]>(2), b, frame_};
  e.strings[0] = text;
  e.strings[1] = style.family;
  key.text = e.strings[0];
  key.family = e.strings[1];
  entries_.emplace(key, std::move(e));
  return b;
}

// Cached through block. Ellipsis text can shrink to nothing, nowrap text keeps its full width, and
// wrapping at 0 leaves the widest unbreakable piece.
float TextCache::min_width(const std::string& text, const ResolvedText& style) {
  if (style.ellipsis) return 0;
  if (style.white_space == WhiteSpace::NoWrap) return block(text, style, -1)->width;
  return block(text, style, 0)->width;
}

// An entry used at frame 5 is erased once frame_ reaches 8. Blocks already handed out outlive
// eviction through their shared_ptr.
void TextCache::end_frame() {
  ++frame_;
  std::erase_if(entries_, [&](const auto& e) { return frame_ - e.second.frame > 2; });
}

}  // namespace fw
