// The resident self-checks: an install, a release or an r24 index that a
// fault left other than a whole build gives is caught, reported as a defect
// of vesk and ends the process with status 2; a correct run passes them
// silently. Also the r24 site index itself, through install and release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "platform/stdout_buffer.h"
#include "resident/resident_internal.h"
#include "tests/resident/resident_program_test.h"
#include "vm/vm.h"

namespace vesk {
namespace {

class ResidentSelfCheck : public ResidentProgramTest {
 protected:
  ResidentSelfCheck() : ResidentProgramTest("self_check_test_", true) {}
  // Admits a file quietly; the answer (empty when admitted).
  std::string admit(const std::string& path) {
    InstallContext quiet;
    quiet.from_program = 1;
    std::string_view answer;
    EXPECT_EQ(admit_file(path, nullptr, 0, quiet, &answer), ErrorCode::Ok);
    return std::string(answer);
  }
  std::vector<uint32_t> sites(uint32_t name_id) {
    Slice<uint32_t> s = r24_sites_of(name_id);
    return std::vector<uint32_t>(s.data, s.data + s.length);
  }
  uint32_t name_id(std::string_view name) {
    for (uint64_t i = 0; i < vm_.names.length; ++i) {
      if (vm_.names[i] == name) return uint32_t(i);
    }
    return kNoIndex;
  }
  // Every r24 of `name` in the machine's code, counted by hand.
  std::vector<uint32_t> r24_in_code(uint32_t id) {
    std::vector<uint32_t> out;
    for (uint64_t i = 0; i < vm_.code_length; ++i) {
      if (vm_.code[i].op == uint8_t(Opcode::r24) && vm_.code[i].d == int32_t(id)) out.push_back(uint32_t(i));
    }
    return out;
  }

};

// Functions that read names nothing defines compile to late reads (r24).
constexpr const char* kFirst =
    "func first_reader\n  return ghost + 1\n"
    "func second_reader\n  return ghost + spook\n";
constexpr const char* kSecond =
    "func third_reader\n  return ghost * spook\n"
    "func fourth_reader\n  return phantom\n";

TEST_F(ResidentSelfCheck, TheIndexListsTheLateReadsOfEachNameThroughInstallAndRelease) {
  const std::string first = write("first.zuze", kFirst);
  const std::string second = write("second.zuze", kSecond);
  ASSERT_EQ(admit(first), "");
  const uint32_t ghost = name_id("ghost"), spook = name_id("spook");
  ASSERT_NE(ghost, kNoIndex);
  ASSERT_NE(spook, kNoIndex);
  // Two reads of ghost, one of spook, all in the first file's code.
  EXPECT_EQ(r24_in_code(ghost).size(), 2u);
  EXPECT_EQ(sites(ghost), r24_in_code(ghost));
  EXPECT_EQ(sites(spook), r24_in_code(spook));
  EXPECT_EQ(check_r24_sites(resident_state()), 3u);
  const uint64_t first_code = vm_.code_length;

  ASSERT_EQ(admit(second), "");
  const uint32_t phantom = name_id("phantom");
  ASSERT_NE(phantom, kNoIndex);
  EXPECT_EQ(r24_in_code(ghost).size(), 3u);
  EXPECT_EQ(sites(ghost), r24_in_code(ghost));
  EXPECT_EQ(sites(spook), r24_in_code(spook));
  EXPECT_EQ(sites(phantom), r24_in_code(phantom));
  EXPECT_GE(sites(ghost).back(), first_code);
  EXPECT_EQ(check_r24_sites(resident_state()), 6u);

  // The release takes the second file's sites away, and phantom's list.
  const InstallContext command;
  EXPECT_EQ(release_last_admission(second, command), "");
  EXPECT_EQ(vm_.code_length, first_code);
  EXPECT_EQ(sites(ghost), r24_in_code(ghost));
  EXPECT_EQ(sites(ghost).size(), 2u);
  EXPECT_EQ(sites(spook).size(), 1u);
  EXPECT_TRUE(sites(phantom).empty());
  EXPECT_EQ(check_r24_sites(resident_state()), 3u);
  EXPECT_EQ(release_last_admission(first, command), "");
  EXPECT_EQ(check_r24_sites(resident_state()), 0u);
  EXPECT_TRUE(sites(ghost).empty());
}

TEST_F(ResidentSelfCheck, ANewGlobalThatAFunctionReadsLateIsFoundThroughTheIndex) {
  ASSERT_EQ(admit(write("first.zuze", kFirst)), "");
  // spook becomes a global: second_reader's late read would change.
  const std::string answer = admit(write("second.zuze", "spook = 5\n"));
  EXPECT_NE(answer.find("global spook: the admitted function second_reader reads spook"), std::string::npos)
      << answer;
  // A name only a file's top level read is no obstacle.
  ASSERT_EQ(admit(write("third.zuze", "x = ghostly_top + 1\n")), "");
  EXPECT_EQ(admit(write("fourth.zuze", "ghostly_top = 2\n")), "");
}

TEST_F(ResidentSelfCheck, ACorrectRunOfInstallsRefusalsAndReleasesPassesSilently) {
  testing::internal::CaptureStderr();
  const std::string first = write("first.zuze", std::string(kFirst) + "class Box\n  side = 2\n  func area\n    return side * side\n");
  const std::string second = write("second.zuze", "total = 3\nfunc twice n\n  return n * 2\n");
  ASSERT_EQ(admit(first), "");
  ASSERT_EQ(admit(second), "");
  // Refused: a function the program holds.
  EXPECT_NE(admit(write("third.zuze", "func twice n\n  return n\n")), "");
  EXPECT_EQ(release_last_admission(second, InstallContext{}), "");
  ASSERT_EQ(admit(second), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each case admits the first file, breaks one thing, then admits (or
// releases) again: the check after that step must catch it.
struct Breakage {
  const char* label;
  std::function<void(VmState&)> corrupt;
  bool release;  // the step after: release the second file (else admit it)
  const char* message;
};

TEST_F(ResidentSelfCheck, AnInstallOrReleaseThatBrokeATableEndsWithStatusTwo) {
  const std::string prefix = "resident: VESK_RESIDENT_CHECK -- ";
  const std::vector<Breakage> cases = {
      {"a published frame size", [](VmState&) { ++resident_tables().fn_frame.data[0]; }, false,
       "the VM's fn_frame is not what a whole build gives: a defect of vesk"},
      {"a function's entry", [](VmState&) { ++resident_tables().fn_entry.data[1]; }, false,
       "the VM's fn_entry is not what a whole build gives: a defect of vesk"},
      {"a line of an instruction", [](VmState&) { resident_tables().rows.data[0] += 7; }, false,
       "the VM's rows is not what a whole build gives: a defect of vesk"},
      {"a name's function", [](VmState&) {
         RunList<int32_t>& name_fn = resident_tables().name_fn;
         for (uint64_t i = 0; i < name_fn.length; ++i) {
           if (name_fn.data[i] >= 0) {
             name_fn.data[i] = -1;
             break;
           }
         }
       }, false, "the VM's name_fn is not what a whole build gives: a defect of vesk"},
      {"an r24 site listed twice", [](VmState&) {
         for (uint64_t d = 0; d < r24_index().by_name.length; ++d) {
           RunList<uint32_t>& l = r24_index().by_name.data[d];
           if (l.length == 0) continue;
           ASSERT_TRUE(l.reserve(l.length + 1));
           l.append(l.data[0]);
           return;
         }
       }, false, "the r24 index lists 7 site\\(s\\), the code holds 6: a defect of vesk"},
      {"an r24 site past the code", [](VmState& vm) {
         for (uint64_t d = 0; d < r24_index().by_name.length; ++d) {
           RunList<uint32_t>& l = r24_index().by_name.data[d];
           if (l.length == 0) continue;
           l.data[0] = uint32_t(vm.code_length + 1000);
           return;
         }
       }, false, "the r24 index names [0-9]+, which is not an r24 of its name in the [0-9]+ instruction\\(s\\) of the code: a defect of vesk"},
      {"a release whose kept records were wrong", [](VmState&) {
         // The entry's copy of the records saved at its marks went bad.
         auto* saved = const_cast<FunctionRecord*>(resident_state().entries.back().marks.saved_functions);
         ASSERT_NE(saved, nullptr);
         saved[0].frame_size += 3;
       }, true, "a release left the program other than it was \\([0-9]+ bytes before the admission, [0-9]+ after the release\\): a defect of vesk"},
      {"a release that left the slot past the last global set", [](VmState& vm) {
         vm.global_defined[vm.globals_length - 1] = 1;
       }, true, "after a release the VM's tables and the program disagree in length, or the slot past the last global is not empty: a defect of vesk"},
  };
  for (const Breakage& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string first = write("first.zuze", kFirst);
    const std::string second = write("second.zuze", kSecond);
    EXPECT_EXIT(
        {
          if (!admit(first).empty()) _exit(5);
          if (c.release && !admit(second).empty()) _exit(6);
          c.corrupt(vm_);
          if (c.release) {
            release_last_admission(second, InstallContext{});
          } else {
            admit(second);
          }
          _exit(0);
        },
        ::testing::ExitedWithCode(2), prefix + c.message);
  }
}

TEST_F(ResidentSelfCheck, TheProgramsBufferedOutputIsWrittenBeforeTheDefect) {
  const std::string first = write("first.zuze", kFirst);
  const std::string second = write("second.zuze", kSecond);
  EXPECT_EXIT(
      {
        if (!admit(first).empty()) _exit(5);
        // What the program printed lies in the output buffer; standard
        // output goes to standard error so that the test sees both in order.
        write_stdout("printed before the defect\n");
        dup2(2, 1);
        ++resident_tables().fn_frame.data[0];
        admit(second);
        _exit(0);
      },
      ::testing::ExitedWithCode(2), "printed before the defect\nresident: VESK_RESIDENT_CHECK -- the VM's fn_frame");
}

TEST_F(ResidentSelfCheck, ARefusalThatLeftTheProgramChangedIsCaught) {
  ASSERT_EQ(admit(write("first.zuze", kFirst)), "");
  EXPECT_EXIT(
      {
        SavedImage before = save_program_image(resident_state());
        // Unchanged: the check returns.
        check_refusal_restored(resident_state(), before);
        // A name the roll-back did not take away.
        ProgramBuilder& b = *resident_state().builder;
        if (!b.names.push(b.allocator, Text("left_behind"))) _exit(5);
        check_refusal_restored(resident_state(), before);
        _exit(0);
      },
      ::testing::ExitedWithCode(2),
      "^resident: VESK_RESIDENT_CHECK -- a refused admission changed the program \\([0-9]+ bytes before, [0-9]+ "
      "after\\): a defect of vesk\n$");
}

}  // namespace
}  // namespace vesk
