// The console on an unregistered device against the reference server: the
// policy accepted, the details from a file, the server's e-mail and its link,
// then an update run that gets the files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_card.h"
#include "tests/support/unregistered_device_server.h"
#include "text/string_table.h"

namespace {

using testing_support::UnregisteredDeviceServer;

namespace fs = std::filesystem;

// Runs the console twice, as separate processes, against one server object and one card. The first
// run ends with status 0 although no files came, since it only hands in the details and asks for
// another try. confirm() changes the server's state in between, and the second run, started
// without arguments, gets news.txt.
TEST(CliRegistrationRun, ChangeUserInfoThenTheLinkThenTheFiles) {
  testing_support::TempCard card;
  card.write("pass.ini", "serial=2001\npass=pw\n");
  const fs::path serverFiles = card.outside();
  UnregisteredDeviceServer updateServer(serverFiles);
  ASSERT_TRUE(updateServer.started());
  std::ofstream(serverFiles / "owner.txt") << "name=Ann\ncompany=ACME\ndistributor=Shop\naddress1=1 Road\n"
                                              "address2=Town\nphone=1\nfax=2\nemail=ann@example.org\n";

  // Both output files are named relative to the working directory. The /dev/null input gives end
  // of file at once, so a prompt cannot wait forever.
  const auto runCli = [&](const std::string& arguments, std::string& err) {
    const std::string command = "MERIDAX_SERVER_URL=" + updateServer.url() + " '" MERIDAX_CLI "' " + arguments +
                                " >cli.out 2>cli.err </dev/null";
    const int status = std::system(command.c_str());
    err = card.read("cli.err");
    fs::remove("cli.out");
    fs::remove("cli.err");
    // std::system returns a wait status: exit code 1 arrives as 256 on Linux.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string err;
  EXPECT_EQ(
      runCli("--change-user-info --accept-policy --registration '" + (serverFiles / "owner.txt").string() + "'", err),
      0);
  EXPECT_EQ(err, "note: Please check your email for confirmation message and try again\n");

  ASSERT_TRUE(updateServer.confirm());

  EXPECT_EQ(runCli("", err), 0);
  EXPECT_EQ(err, "note: Update complete\n");
  EXPECT_EQ(card.read("news.txt"), "hello");
}

}  // namespace
