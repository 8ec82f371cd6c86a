/*
 * Checks how stored switches are merged into the settings of a run: store() fills the stored
 * texts, the run's own choices are set beside them, and use_stored_switches must let the run's
 * choices win. Looking a switch up by name is tested apart, though store() relies on it too.
 */
#include "frontend/stored_switches.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "frontend/settings.h"

namespace {

// Puts `text` in the stored row of `option`.
void store(run_settings* settings, const char* option, const char* text) {
  const stored_switch* row = find_stored_switch(option);
  ASSERT_NE(nullptr, row) << option;
  // settings->stored runs parallel to the stored_switches table, so a row's distance from the
  // table's start is the index of its text.
  size_t k = static_cast<size_t>(row - stored_switches);
  snprintf(settings->stored[k], sizeof settings->stored[k], "%s", text);
}

TEST(StoredSwitches, RunsOwnSwitchesComeFirst) {
  // In the second row the run's -tls displaces only the stored -starttls; user and pass file are
  // still taken. In the last row -server shuts out all three stored switches.
  const struct {
    const char* catches;
    bool server_given;
    bool run_tls;                 // the run's own -tls
    const char* run_pass_file;    // the run's own -passfile
    bool starttls, implicit_tls;  // expected
    const char* auth_user;
    const char* pass_file;
  } cases[] = {
      {"stored switches not taken", false, false, nullptr, true, false, "u",
       "/stored.pass"},
      {"the run's -tls joined with the stored -starttls", false, true, nullptr,
       false, true, "u", "/stored.pass"},
      {"the stored pass file over the run's", false, false, "/own.pass", true,
       false, "u", "/own.pass"},
      {"stored switches taken with -server", true, false, nullptr, false, false,
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    run_settings settings;
    store(&settings, "-starttls", "1");
    store(&settings, "-auth", "u");
    store(&settings, "-passfile", "/stored.pass");
    settings.server_given = c.server_given;
    settings.implicit_tls = c.run_tls;
    settings.pass_file = c.run_pass_file;
    use_stored_switches(&settings);
    EXPECT_EQ(c.starttls, settings.starttls) << c.catches;
    EXPECT_EQ(c.implicit_tls, settings.implicit_tls) << c.catches;
    EXPECT_STREQ(c.auth_user, settings.auth_user) << c.catches;
    EXPECT_STREQ(c.pass_file, settings.pass_file) << c.catches;
    // Neither this nor esmtp was stored or given, so both must stay unset.
    EXPECT_EQ(nullptr, settings.ca_file) << c.catches;
    EXPECT_FALSE(settings.esmtp) << c.catches;
  }
}

TEST(StoredSwitches, SwitchesAreFoundInAnyLetterCase) {
  EXPECT_NE(nullptr, find_stored_switch("-STARTTLS"));
  EXPECT_NE(nullptr, find_stored_switch("-PassFile"));
  EXPECT_EQ(nullptr, find_stored_switch("-insecure"))
      << "a switch that weakens every run stored";
  EXPECT_EQ(nullptr, find_stored_switch("-q"));
}

}  // namespace
