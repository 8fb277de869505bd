#pragma once
// What a shell command line did to git and to pull requests, read from its words alone: commits
// (by their message), branches pushed to, merges and rebases, and the pull-request commands of
// the forge's command-line client. Nothing here runs anything or fails.
#include <string_view>
#include <vector>

#include "messages/collapse_accumulator.hpp"

namespace tavik::messages::collapse_grouping {

struct GitActivity {
  bool any = false;  // some segment of the line is a git or pull-request operation
  std::vector<GitCommit> commits;
  std::vector<std::string> pushed_branches;
  std::vector<BranchMerge> merges;
  std::vector<PrOperation> pr_operations;
};

GitActivity read_git_activity(std::string_view command);

}  // namespace tavik::messages::collapse_grouping
