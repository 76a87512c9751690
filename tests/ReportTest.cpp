// The one form of a report on stderr: the program's name, a colon and the text, on one line of
// its own however long the text is.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/report/Report.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Report, IsOneWholeLineNamingTheProgramWhateverTheTextsLength) {
  const std::string program = program_invocation_short_name;
  for (const std::size_t length : {0, 1, 4096, 70'000}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'x');
    CaptureStderr();
    report::Line("%s", text.c_str());
    EXPECT_EQ(GetCapturedStderr(), program + ": " + text + "\n");
  }
  CaptureStderr();
  report::Line("lost the connection to display \"%s\"", ":0");
  EXPECT_EQ(GetCapturedStderr(), program + ": lost the connection to display \":0\"\n");
  CaptureStderr();
  report::LineAs("InitD3D", "%s (0x%08X)", "E_FAIL", 0x80004005u);
  EXPECT_EQ(GetCapturedStderr(), "InitD3D: E_FAIL (0x80004005)\n");
}

}  // namespace
