// What a flow's message hands the person: a text of the tables goes with its
// id, any other text with none, and a failure's cause beside either.

#include <gtest/gtest.h>

#include "tests/support/scripted_person.h"
#include "text/string_table.h"
#include "text/tell.h"

namespace {

using platform::MessageKind;

TEST(TellTest, ATableTextCarriesItsIdAndAnyOtherTextNone) {
  testing_support::ScriptedPerson person;
  const platform::Cause cause("http://h/x", "refused");
  strings::tell(person, MessageKind::Plain, strings::kCannotConnect, cause);
  strings::tell(person, MessageKind::Warning, strings::kCannotCreateFile, 5);
  strings::say(person, MessageKind::Warning, u"Invalid response (#2)", cause);

  struct Expected {
    MessageKind kind;
    std::u16string text;
    std::optional<int32_t> stringId;
    std::u16string cause;
  };
  const Expected expected[] = {
      {MessageKind::Plain, strings::lookup(strings::kCannotConnect), strings::kCannotConnect, cause.text()},
      {MessageKind::Warning, u"Cannot create file (5)", strings::kCannotCreateFile, u""},
      {MessageKind::Warning, u"Invalid response (#2)", std::nullopt, cause.text()},
  };
  ASSERT_EQ(person.messages.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const testing_support::ShownMessage& shown = person.messages[i];
    EXPECT_EQ(shown, testing_support::ShownMessage(expected[i].kind, expected[i].text)) << i;
    EXPECT_EQ(shown.stringId, expected[i].stringId) << i;
    EXPECT_EQ(shown.cause, expected[i].cause) << i;
  }
}

}  // namespace
