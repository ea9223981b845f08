// krshell-check run as a command against deployments that nginx serves over
// HTTPS on loopback, each broken in one way: the tool must fail on each and
// name the fault, and pass the clean one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/Crypto.h"
#include "framework/core/Text.h"
#include "host/BaseShellConstants.h"
#include "tests/support/NginxServer.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace fs = std::filesystem;

namespace {

std::string md5(const std::string& text) {
    Md5Digest digest;
    EXPECT_TRUE(digest.reset());
    EXPECT_TRUE(digest.update(text.data(), text.size()));
    auto bytes = digest.finish();
    return bytes ? fw::toHex(*bytes) : std::string();
}

// What one deployment serves, in the layout the launcher fetches:
// <root>/<name>/version.txt, query.txt and dshell/ORBITA/.
struct Deployment {
    std::string version = BaseShellConstants::VERSION;
    std::string queryText = "t=20240102";
    // List name -> content: listed with its MD5, and served.
    std::map<std::string, std::string> files = {
        {"classes/lobby_desktop.jar", "the lobby"},
        {"img/big%20fish.png", std::string(3000, 'x')},
        {"sounds/a.ogg", "sound"},
    };
    // Listed as they are; nothing is served for them.
    nlohmann::ordered_json extraEntries = nlohmann::ordered_json::array();
    // List name -> content served in place of the listed content.
    std::map<std::string, std::string> servedInstead;
    // Served in place of the list.
    std::optional<std::string> listText;
};

enum class Trust { CaFileFlag, SettingsCaFile, SystemOnly };

struct Case {
    const char* name;
    std::function<void(Deployment&)> breakIt;
    std::vector<std::string> args;
    Trust trust;
    int exitStatus;
    // Each must appear in the output.
    std::vector<std::string> lines;
};

class CheckToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_);
        ASSERT_TRUE(server_.start());
    }

    // Writes the deployment's files below the server's root and its
    // config.json (and, for SettingsCaFile, settings.json with the CA) in a
    // folder of its own; returns that folder.
    fs::path publish(const std::string& name, const Deployment& deployment, Trust trust) {
        // Every file of a case lives under its own folder on the server, named after the case, so
        // cases never share served files.
        const fs::path served = root_ / name;
        const fs::path shell = served / "dshell/ORBITA";
        krtest::writeFile(served / "version.txt", deployment.version);
        krtest::writeFile(served / "query.txt", deployment.queryText);

        // Each entry's checksum is the MD5 of the listed content, even when servedInstead changes
        // what is served; this is what makes WrongDigest's served bytes disagree with the list.
        nlohmann::ordered_json list = {{"date", 20240102},
                                       {"files", nlohmann::ordered_json::array()}};
        // The map is ordered by name, so the three default entries are listed in the same order on
        // every run.
        for (const auto& [listName, content] : deployment.files) {
            list["files"].push_back({{"fileName", listName}, {"checksum", md5(content)}});
            auto instead = deployment.servedInstead.find(listName);
            // Each file is written at the path krtest::storedName gives for its list name, not at
            // the list name itself.
            krtest::writeFile(
                shell / krtest::storedName(listName),
                instead == deployment.servedInstead.end() ? content : instead->second);
        }
        // Extra entries are appended after the generated ones and no file is written for them, so
        // a request for one gets whatever the server has, usually a 404.
        for (const auto& entry : deployment.extraEntries) list["files"].push_back(entry);
        // listText replaces the whole list, valid JSON or not, which is how ListNotJson serves
        // HTML.
        krtest::writeFile(shell / "configs/shell_file.json",
                          deployment.listText.value_or(list.dump(2)));

        // The config folder is under dir_, beside www rather than inside it, so the config is
        // never served; each case name gets its own folder.
        const fs::path assets = dir_ / name;
        // The base URL ends in a slash, so appending version.txt or a list path yields a full URL.
        const std::string base = server_.url(name + "/");
        nlohmann::ordered_json config = {
            {"versionCheckRequestURL", base + "version.txt"},
            {"QueryStringRequestURL", base + "query.txt"},
            {"packageDownloadURL", base},
        };
        krtest::writeFile(assets / "config.json", config.dump(2));
        // The relative caFile names the copy placed beside settings.json;
        // CleanTrustedThroughSettings expects a pass with it and without --ca-file.
        if (trust == Trust::SettingsCaFile) {
            fs::copy_file(server_.caFile(), assets / "download-ca.pem");
            krtest::writeFile(assets / "settings.json", R"({"caFile": "download-ca.pem"})");
        }
        return assets;
    }

    // Runs the tool; its standard output and error land in output().
    int check(const std::vector<std::string>& args) {
        // The log is removed first so output() shows only this run and not an earlier case's.
        fs::remove(log_);
        std::vector<std::string> argv = {KRTEST_CHECK_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        // Returns the tool's exit status: 0 for a pass, 1 for a fault found, and 2 for a usage
        // error in the usage test.
        return krtest::runCommand(argv, log_);
    }
    std::string output() const { return krtest::readFile(log_); }

    // The members depend on declaration order: root_ and log_ are built from dir_, and server_
    // from root_, so dir_ must come first and server_ last.
    krtest::TempDir dir_;
    fs::path root_ = dir_ / "www";
    fs::path log_ = dir_ / "check.log";
    krtest::NginxServer server_{root_};
};

TEST_F(CheckToolTest, PassesTheCleanDeploymentAndNamesEachFault) {
    const std::string version = BaseShellConstants::VERSION;
    // A Deployment left untouched is the clean one: 3 listed files, which is where the "3 files
    // listed" in the expected summaries comes from.
    const auto none = [](Deployment&) {};
    const Case cases[] = {
        {"Clean",
         none,
         {},
         Trust::CaFileFlag,
         0,
         {"krshell-check: no problems; 3 files listed, 3 checked by status"}},
        {"CleanDownloaded",
         none,
         {"--full"},
         Trust::CaFileFlag,
         0,
         {"krshell-check: no problems; 3 files listed, 3 downloaded and verified"}},
        {"CleanTrustedThroughSettings",
         none,
         {"--full"},
         Trust::SettingsCaFile,
         0,
         {"krshell-check: no problems"}},
        {"VersionWithLineBreak",
         [](Deployment& d) { d.version += "\n"; },
         {},
         Trust::CaFileFlag,
         1,
         {"version: ", "answers \"" + version + "\\n\", the launcher expects \"" + version + "\""}},
        {"QueryTextWithWhitespace",
         [](Deployment& d) { d.queryText = "t=2024 01\n"; },
         {},
         Trust::CaFileFlag,
         1,
         {"query text: ", "a space at character 7, a line break at the end",
          "sending \"?t=2024%2001\""}},
        {"ListNotJson",
         [](Deployment& d) { d.listText = "<html>moved</html>"; },
         {},
         Trust::CaFileFlag,
         1,
         {"list: ", "not JSON", "shows \"Error\""}},
        {"NoLobby",
         [](Deployment& d) { d.files.erase("classes/lobby_desktop.jar"); },
         {},
         Trust::CaFileFlag,
         1,
         {"list: ", "does not list the lobby module classes/lobby_desktop.jar"}},
        {"UnsafeName",
         [](Deployment& d) {
             // "../x" climbs out of the shell folder; it has a valid checksum, so the only fault
             // is its name.
             d.extraEntries.push_back({{"fileName", "../x"}, {"checksum", md5("x")}});
         },
         {},
         Trust::CaFileFlag,
         1,
         {"file ../x: unsafe file name \"../x\"; the launcher refuses it"}},
        {"NoChecksum",
         [](Deployment& d) {
             // nullptr is dumped as a JSON null, which the tool must report as "(null)".
             d.extraEntries.push_back({{"fileName", "b.ogg"}, {"checksum", nullptr}});
         },
         {},
         Trust::CaFileFlag,
         1,
         {"file b.ogg: the list gives it no checksum (null)"}},
        {"MissingFile",
         [](Deployment& d) {
             // The entry is listed but no file is written, so the server answers 404; the expected
             // output also quotes the launcher's own error text.
             d.extraEntries.push_back({{"fileName", "sounds/gone.ogg"}, {"checksum", md5("gone")}});
         },
         {},
         Trust::CaFileFlag,
         1,
         {"file sounds/gone.ogg: ", "HTTP status 404",
          "File downloading failed!./shell/sounds/gone.ogg missing"}},
        {"WrongDigest",
         [](Deployment& d) { d.servedInstead["sounds/a.ogg"] = "changed"; },
         {"--full"},
         Trust::CaFileFlag,
         1,
         {"file sounds/a.ogg: ",
          "its MD5 is " + md5("changed") + ", the list says " + md5("sound")}},
        {"UntrustedCertificate",
         none,
         {},
         Trust::SystemOnly,
         1,
         {"version: ", "the server's certificate is refused (", "SSL certificate problem"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deployment deployment;
        c.breakIt(deployment);
        // Publishing happens after breakIt, so the fault is already in what gets written.
        const fs::path assets = publish(c.name, deployment, c.trust);
        std::vector<std::string> args = {"--config", (assets / "config.json").string()};
        // Only CaFileFlag passes the server's CA on the command line; SettingsCaFile relies on
        // settings.json, and SystemOnly gives none, so the loopback certificate must be refused.
        if (c.trust == Trust::CaFileFlag) {
            args.push_back("--ca-file");
            args.push_back(server_.caFile());
        }
        // The case's own arguments, such as --full, follow --config and --ca-file.
        args.insert(args.end(), c.args.begin(), c.args.end());

        EXPECT_EQ(check(args), c.exitStatus) << output();
        for (const std::string& line : c.lines) {
            EXPECT_NE(output().find(line), std::string::npos) << line << "\n" << output();
        }
        // A failing run must not also print the success summary.
        if (c.exitStatus != 0) {
            EXPECT_EQ(output().find("no problems"), std::string::npos) << output();
        }
    }
}

// Each invocation must exit with status 2 and print the usage line. The cases are: an unknown
// option, --config with no value, a missing config, an unsupported platform, zero jobs, a missing
// settings file, and a CA file holding no certificate.
TEST(CheckToolUsage, RefusesWhatItCannotRunWith) {
    krtest::TempDir dir;
    // "{}" is a config that exists and parses, so the cases that pass it fail only on the other
    // argument.
    krtest::writeFile(dir / "config.json", "{}");
    krtest::writeFile(dir / "not-a-ca.pem", "no certificate here");
    const std::string config = (dir / "config.json").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"--config"},
        {"--config", (dir / "missing.json").string()},
        {"--config", config, "--platform", "android"},
        {"--config", config, "--jobs", "0"},
        {"--config", config, "--settings", (dir / "missing.json").string()},
        {"--config", config, "--ca-file", (dir / "not-a-ca.pem").string()},
    };
    for (const auto& args : cases) {
        // Tags each case by its first and last argument; {"--config"} shows as "--config
        // --config".
        SCOPED_TRACE(args.front() + " " + args.back());
        std::vector<std::string> argv = {KRTEST_CHECK_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        // The log is removed before each run so the usage check reads only this invocation's
        // output.
        fs::remove(dir / "check.log");
        EXPECT_EQ(krtest::runCommand(argv, dir / "check.log"), 2);
        EXPECT_NE(krtest::readFile(dir / "check.log").find("usage: krshell-check"),
                  std::string::npos);
    }
}

}  // namespace
