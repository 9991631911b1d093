#include <gtest/gtest.h>

#include <string>

#include "net/update_protocol.h"
#include "tests/support/file_lists.h"

namespace {

TEST(UpdateProtocolTest, UpdateCheckBodyHasOptionalFieldsInOrder) {
  EXPECT_EQ(net::updateCheckBody(u"123", u"pw", false, false), u"serial=123&pwd=pw&clientversion=308");
  EXPECT_EQ(net::updateCheckBody(u"123", u"pw", true, false), u"serial=123&pwd=pw&notify=1&clientversion=308");
  EXPECT_EQ(net::updateCheckBody(u"1", u"a&b", true, true), u"serial=1&pwd=a&b&notify=1&batch=1&clientversion=308");
}

TEST(UpdateProtocolTest, FileListLengthMustMatchItsCount) {
  const auto entry = testing_support::makeEntry("a.bin", "abc");
  const std::string one = testing_support::buildFileList({entry});
  ASSERT_EQ(one.size(), 288u);
  struct Case {
    std::string reply;
    net::ListCheck expected;
  };
  std::string countTwo = one;
  countTwo[3] = 2;
  const Case cases[] = {
      {one, net::ListCheck::Valid},
      {one.substr(0, 287), net::ListCheck::BadLength},
      {one + "x", net::ListCheck::BadLength},
      {countTwo, net::ListCheck::BadLength},
      {std::string("L\0\0\0", 4), net::ListCheck::TooShort},
      {one.substr(0, 29), net::ListCheck::TooShort},
      {std::string("L\0\0\0", 4) + std::string(26, 'x'), net::ListCheck::BadLength},
  };
  for (const Case& c : cases) EXPECT_EQ(net::checkFileList(c.reply), c.expected) << c.reply.size();
}

TEST(UpdateProtocolTest, EntriesRoundTripWithBigEndianListsAndLittleEndianRecords) {
  auto entry = testing_support::makeEntry("sys\\app.bin", "contents", 1, "rev-7");
  entry.size = 0x01020304;
  const std::string list = testing_support::buildFileList({entry, entry});
  EXPECT_EQ(list.substr(2, 2), std::string("\0\2", 2));
  EXPECT_EQ(list.substr(4 + 248, 4), "\x01\x02\x03\x04");
  const auto decoded = net::decodeFileList(list);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[1].nameBytes(), "sys\\app.bin");
  EXPECT_EQ(decoded[1].baseName(), "app.bin");
  EXPECT_EQ(decoded[1].size, 0x01020304u);
  EXPECT_EQ(decoded[1].tag, entry.tag);
  EXPECT_EQ(decoded[1].checkMode, 1);
  EXPECT_EQ(decoded[1].digest, entry.digest);

  const std::string record = testing_support::buildVerDat({entry});
  EXPECT_EQ(record.substr(248, 4), "\x04\x03\x02\x01");
  const auto back = net::decodeEntry(reinterpret_cast<const uint8_t*>(record.data()), net::ByteOrder::Little);
  EXPECT_EQ(back.size, 0x01020304u);
}

TEST(UpdateProtocolTest, NameFieldWithoutTerminatorIsABadName) {
  std::string list = testing_support::buildFileList({testing_support::makeEntry("x", "")});
  std::fill(list.begin() + 4, list.begin() + 4 + 247, 'n');
  EXPECT_EQ(net::decodeFileList(list).at(0).nameBytes(), std::string(247, 'n'));
  list[4 + 247] = 'n';
  const auto entry = net::decodeFileList(list).at(0);
  EXPECT_EQ(entry.nameBytes(), "");
  EXPECT_EQ(entry.baseName(), "");
}

TEST(UpdateProtocolTest, ClientUpdateAndFetchRepliesNeedTheirExactPrefixes) {
  EXPECT_TRUE(net::isClientUpdateReply("Client Update: http://"));
  EXPECT_TRUE(net::isClientUpdateReply("Client Update: http://host/new.exe"));
  EXPECT_FALSE(net::isClientUpdateReply("Client Update: https://host/new.exe"));
  EXPECT_FALSE(net::isClientUpdateReply("Client Update: http:/"));
  EXPECT_FALSE(net::isClientUpdateReply("client Update: http://host"));

  EXPECT_EQ(net::checkFetchReply("BFx"), net::FetchCheck::Valid);
  EXPECT_EQ(net::checkFetchReply("BF"), net::FetchCheck::TooShort);
  EXPECT_EQ(net::checkFetchReply("B"), net::FetchCheck::TooShort);
  EXPECT_EQ(net::checkFetchReply("bFx"), net::FetchCheck::NoMarker);
  EXPECT_EQ(net::checkFetchReply("<html>"), net::FetchCheck::NoMarker);
}

}  // namespace
