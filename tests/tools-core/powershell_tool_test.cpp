/*
 * Checks PowerShellTool at three stages: validating input, asking for permission and making the
 * call. Each stage is asynchronous, so a test drives it to its end with a local async::Runtime and
 * block_on before looking at the result. The call stage is tested only where pwsh is absent, so no
 * test here depends on a working PowerShell.
 */
#include "tools-core/powershell_tool.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tool/tool_context.hpp"

namespace tavik::tools_core {
namespace {

TEST(PowerShellTool, InputChecksDifferFromBashOnlyWhereTheyShould) {
  const struct {
    const char* label;
    json::Value input;
    std::string refusal;  // empty: valid
    std::optional<std::int64_t> code;
  } cases[] = {
      {"plain", {{"command", "Get-Date"}}, "", std::nullopt},
      {"background as a string means no", {{"command", "x"}, {"run_in_background", "true"}}, "", std::nullopt},
      {"sandbox key ignored", {{"command", "x"}, {"dangerouslyDisableSandbox", true}}, "", std::nullopt},
      {"background refused",
       {{"command", "x"}, {"run_in_background", true}},
       "`run_in_background` is not yet supported in the tavik PowerShell slice",
       401},
      {"not an object", json::Value::array(), "PowerShell input must be an object", 400},
      {"blank command", {{"command", "  "}}, "PowerShell input requires a non-empty `command` string", 400},
      {"timeout too long",
       {{"command", "x"}, {"timeout", 600001}},
       "`timeout` exceeds max supported timeout of 600000ms",
       400},
      {"timeout zero", {{"command", "x"}, {"timeout", 0}}, "`timeout` must be an integer >= 1", 400},
      {"timeout text", {{"command", "x"}, {"timeout", "5"}}, "`timeout` must be an integer when provided", 400},
  };
  async::Runtime rt;
  PowerShellTool tool;
  for (const auto& c : cases) {
    auto v = rt.block_on(tool.validate_input(c.input));
    // ok() only says that validation ran. A refused input is still an ok result, with the reason
    // and code carried inside the value.
    ASSERT_TRUE(v.ok()) << c.label;
    EXPECT_EQ(v.value().message.value_or(""), c.refusal) << c.label;
    EXPECT_EQ(v.value().error_code, c.code) << c.label;
  }
  // The command stays one argument after -Command, so spaces or quotes in it cannot split it into
  // further arguments.
  EXPECT_EQ(powershell_arguments("Get-Date"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "Get-Date"}));
  // Pins the description by byte count: an edit that changes its length must update this number.
  EXPECT_EQ(tool.description().size(), 598u);
}

TEST(PowerShellTool, AsksWithTheTrimmedCommand) {
  async::Runtime rt;
  auto check = rt.block_on(PowerShellTool().check_permissions({{"command", "  Get-Date  "}}, tool::ToolContext{}));
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check.value().behavior, permissions::PermissionBehavior::Ask);
  ASSERT_TRUE(check.value().prompt);
  EXPECT_EQ(check.value().prompt->title, "Run PowerShell command");
}

TEST(PowerShellTool, WithoutPowerShellInstalledTheCallNamesTheMissingProgram) {
  // The shell's exit status is 0 when pwsh is found, and then the failure expected below could not
  // occur.
  if (std::system("command -v pwsh >/dev/null 2>&1") == 0) GTEST_SKIP() << "pwsh is installed here";
  async::Runtime rt;
  auto out = rt.block_on(PowerShellTool().call({{"command", "Get-Date"}}, tool::ToolContext{}));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), tool::ToolError::Kind::ExecutionFailed);
  EXPECT_NE(out.error().display().find("pwsh"), std::string::npos) << out.error().display();
}

}  // namespace
}  // namespace tavik::tools_core
