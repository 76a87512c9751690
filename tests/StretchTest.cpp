// The queued path's own stretching against SDL_BlitScaled, which the other path uses: a window
// of another size must show the same pixels whichever path presents.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "platform/windowsystem/WindowSystem.h"

namespace {

struct StretchCase {
  int sourceWidth, sourceHeight, width, height;
};

class StretchTest : public testing::TestWithParam<StretchCase> {};

TEST_P(StretchTest, PicksTheSamePixelsAsSdl) {
  const StretchCase c = GetParam();
  // Every source pixel distinct, so any pixel taken from the wrong place shows.
  std::vector<std::uint32_t> source(std::size_t(c.sourceWidth) * std::size_t(c.sourceHeight));
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint32_t>(i);
  std::vector<std::uint32_t> ours(std::size_t(c.width) * std::size_t(c.height), 0xDEADBEEF);
  std::vector<std::uint32_t> sdls(ours.size(), 0xDEADBEEF);

  std::vector<int> columns;
  windowsystem::StretchPixels({source.data(), c.sourceWidth, c.sourceHeight, c.sourceWidth},
                              {ours.data(), c.width, c.height, c.width}, columns);

  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(
      source.data(), c.sourceWidth, c.sourceHeight, 32, c.sourceWidth * 4, SDL_PIXELFORMAT_RGB888);
  SDL_Surface* to = SDL_CreateRGBSurfaceWithFormatFrom(sdls.data(), c.width, c.height, 32,
                                                       c.width * 4, SDL_PIXELFORMAT_RGB888);
  ASSERT_TRUE(from && to) << SDL_GetError();
  ASSERT_EQ(SDL_BlitScaled(from, nullptr, to, nullptr), 0) << SDL_GetError();
  SDL_FreeSurface(from);
  SDL_FreeSurface(to);

  int wrong = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if ((ours[i] & 0xFFFFFF) != (sdls[i] & 0xFFFFFF) && wrong++ < 5)
      ADD_FAILURE() << "pixel " << i % std::size_t(c.width) << "," << i / std::size_t(c.width)
                    << ": ours " << ours[i] << ", SDL's " << sdls[i];
  EXPECT_EQ(wrong, 0);
}

// Enlarged by whole and uneven factors, shrunk, one axis only, and a single row or column.
INSTANTIATE_TEST_SUITE_P(Sizes, StretchTest,
                         testing::Values(StretchCase{300, 300, 600, 600},
                                         StretchCase{300, 300, 451, 613},
                                         StretchCase{300, 300, 1200, 1000},
                                         StretchCase{300, 300, 299, 150},
                                         StretchCase{300, 300, 300, 517},
                                         StretchCase{7, 5, 300, 300}, StretchCase{300, 1, 640, 3}));

}  // namespace
