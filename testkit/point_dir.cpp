// Programs run in a point directory.
#include "testkit/point_dir.h"

namespace nachspur::testkit {

// Builds the options for a child that runs in a point directory and starts such a child without
// waiting for it. A later environment entry replaces an earlier one of the same name, so the
// caller's `env` goes in last.
RunOptions InPointDir(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, Xp xp) {
  RunOptions o;
  o.args = args;
  o.cwd = dir;
  o.env = {"NACHSPUR_HOME=" + dir};
  if (xp == Xp::kPointDir) o.env.push_back("XP=" + dir);
  o.env.insert(o.env.end(), env.begin(), env.end());
  return o;
}

pid_t SpawnInPointDir(const std::string& dir, const std::string& name,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& output) {
  RunOptions o = InPointDir(dir, args, env);
  o.out_file = output;
  o.err_to_out = true;
  return Spawn(Bin(name), o);
}

}  // namespace nachspur::testkit
