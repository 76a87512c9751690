// The title in a locale whose decimal separator is a comma. ctest runs this binary with
// LC_ALL=de_DE.UTF-8 and LOCPATH naming the build's folder where it has compiled that locale.
#include <gtest/gtest.h>

#include <locale.h>
#include <clocale>

#include "platform/vcl/SysUtils.h"
#include "support/FormFixture.h"

namespace {

using CommaLocale = FormFixture;

TEST_F(CommaLocale, TheRateIsWrittenWithTheUsersDecimalSeparator) {
  const locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(german, static_cast<locale_t>(0))
      << "the de_DE.UTF-8 locale cannot be loaded from LOCPATH";
  freelocale(german);

  EXPECT_EQ(Format("%6.2f", 1234.5), "1234,50") << "no thousands separator";
  CreateForm();
  now = 1000;
  frmD3D->FormActivate(frmD3D);
  for (DWORD tick = 1010; tick <= 1060; tick += 10) {
    now = tick;
    Idle();
  }
  now = 1116;
  Idle();
  EXPECT_EQ(frmD3D->Caption(), "FPS =  60,34");
  // The process-wide C locale is left alone: only the formatter uses the user's conventions.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

}  // namespace
