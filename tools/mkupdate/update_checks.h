// What a build checks of its inputs beyond their form: settings that the trees contradict, and
// old trees on which every player's update would fail. Refusals are returned, warnings added.
#pragma once
#include <string>
#include <vector>

#include "config.h"
#include "status.h"
#include "tree_scan.h"

namespace mkupdate {

// follow_up must name a program of the new tree, without arguments.
Status CheckFollowUp(const UpdateConfig& config, const Tree& newTree, const std::string& newTreePath);

// The required patch level of the update for the old tree named oldName (the last folder name
// of its --old path): its [old."NAME"] table, else the top-level key. With several old trees
// each needs its table.
Status RequiredPatchLevelFor(const UpdateConfig& config, const std::string& configPath, const std::string& oldName,
                             bool severalOldTrees, uint32_t& level, std::vector<std::string>& warnings);

// The updater reads the installed Tarvo.EXE's version first and refuses version 1.0.
void CheckProductExecutable(const Tree& oldTree, const std::string& oldTreePath, std::vector<std::string>& warnings);

}  // namespace mkupdate
