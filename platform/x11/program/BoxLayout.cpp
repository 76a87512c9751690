// The X11 message box's layout: lines, sizes and places, from a font's measures alone.
#include "BoxLayout.h"

#include <algorithm>

namespace x11 {

namespace {

// In pixels.
constexpr int kMargin = 12;         // around the text and the button
constexpr int kMaxTextWidth = 400;  // where the text wraps, on a screen wide enough
constexpr int kMinTextWidth = 120;  // where it wraps at the least, however small the screen
constexpr int kButtonMinWidth = 80;
constexpr int kButtonPaddingX = 16;
constexpr int kButtonPaddingY = 6;

// The longest start of `word` no wider than `maxWidth`, one character at least.
std::size_t FittingStart(std::string_view word, int maxWidth,
                         const std::function<int(std::string_view)>& widthOf) {
  std::size_t fits = 1;
  while (fits < word.size() && widthOf(word.substr(0, fits + 1)) <= maxWidth) ++fits;
  return fits;
}

}  // namespace

BoxLayout LayOutBox(std::string_view caption, std::string_view text, int screenWidth,
                    const TextMetrics& font) {
  BoxLayout layout;
  // Wrapped for the screen: a small one gets narrower lines.
  const int wrapAt = std::clamp(screenWidth - 4 * kMargin, kMinTextWidth, kMaxTextWidth);
  layout.lines = WrapText(text, wrapAt, font.widthOf);
  int textWidth = 0;
  for (const auto& line : layout.lines) textWidth = std::max(textWidth, font.widthOf(line));
  layout.lineHeight = font.ascent + font.descent;
  layout.button.width = std::max(kButtonMinWidth, font.widthOf("OK") + 2 * kButtonPaddingX);
  layout.button.height = layout.lineHeight + 2 * kButtonPaddingY;
  const int titleWidth = std::min(font.widthOf(caption) + 4 * kMargin, wrapAt);
  layout.width = std::max({textWidth, layout.button.width, titleWidth}) + 2 * kMargin;
  const int textHeight = static_cast<int>(layout.lines.size()) * layout.lineHeight;
  layout.height =
      kMargin + textHeight + (layout.lines.empty() ? 0 : kMargin) + layout.button.height + kMargin;
  layout.firstLine = {kMargin, kMargin + font.ascent};
  layout.button.x = (layout.width - layout.button.width) / 2;
  layout.button.y = layout.height - kMargin - layout.button.height;
  layout.label = {layout.button.x + (layout.button.width - font.widthOf("OK")) / 2,
                  layout.button.y + kButtonPaddingY + font.ascent};
  return layout;
}

std::vector<std::string> WrapText(std::string_view text, int maxWidth,
                                  const std::function<int(std::string_view)>& widthOf) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view paragraph = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    std::string line;
    bool started = false;  // a paragraph of its own, even an empty one, is a line
    while (!paragraph.empty()) {
      const std::size_t space = std::min(paragraph.find(' '), paragraph.size());
      std::string_view word = paragraph.substr(0, space);
      paragraph.remove_prefix(std::min(space + 1, paragraph.size()));
      if (word.empty()) continue;
      std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (widthOf(joined) <= maxWidth) {
        line = std::move(joined);
        continue;
      }
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      while (widthOf(word) > maxWidth) {
        const std::size_t fits = FittingStart(word, maxWidth, widthOf);
        lines.emplace_back(word.substr(0, fits));
        word.remove_prefix(fits);
      }
      line = std::string(word);
      started = true;
    }
    if (!line.empty() || !started) lines.push_back(std::move(line));
  }
  return lines;
}

Point BoxCorner(const Area& over, int width, int height, const FrameExtents& frame,
                const Area& screen) {
  const auto place = [](int centre, int size, int low, int high) {
    // min before max: where the box does not fit, the low end (its frame's corner) wins.
    return std::max(std::min(centre - size / 2, high), low);
  };
  return {place(over.x + over.width / 2, width, screen.x + frame.left,
                screen.x + screen.width - frame.right - width),
          place(over.y + over.height / 2, height, screen.y + frame.top,
                screen.y + screen.height - frame.bottom - height)};
}

}  // namespace x11
