// The tag-file store: packing, precedence, handles, local tags, copy on
// write, the local-folder switch, checksums, patches and refused files.

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cseries/registration.h"
#include "cseries/errors.h"
#include "cseries/files.h"
#include "cseries/log.h"
#include "cseries/tags.h"
#include "support/tag_file_builder.h"
#include "tag_files/plugins.h"
#include "tag_files/tag_files.h"

namespace tag_store_test_file {

namespace
{
// Tests the tag-file store end to end: each test writes foundation, patch, plug-in and loose local
// files into its own scratch directory with the builder helpers, opens the store, and checks what
// the store's calls return and what lands on disk. The TagStore fixture owns that directory and
// tears the store down between tests, and TagStorePrecedence adds one tag written at several
// levels of precedence. The first open goes through open_store, which initializes the store; later
// reopens in a test call tag_files_open directly. Many tests tell which copy of a tag won by
// reading its body as text.
const tag UNIT = FOUR_CHARACTER_CODE('u', 'n', 'i', 't');
const tag PICS = COLLECTION_GROUP_TAG;
const tag BASE = FOUR_CHARACTER_CODE('b', 'a', 's', 'e');

// Google Test builds the fixture, then runs SetUp, the body, TearDown and the destructor in that
// order. So `scratch` has already moved into its fresh directory before SetUp makes folders, and
// it outlives TearDown, which lets the store close its files before the directory is removed.
class TagStore : public ::testing::Test
{
protected:
    // When the directory cannot be made or entered, its constructor records a fatal failure, so no
    // test body runs in the caller's own directory.
    scratch_directory scratch;

    void SetUp() override
    {
        // Runs after `scratch` has changed directory, so every folder it makes is relative to the
        // scratch directory and never touches a real install.
        make_store_folders();
        // Refused files and failed steps are expected in several tests. With this setting they are
        // only logged: no message box is shown and no pending error is left for a later check.
        quiet_error_manager();
    }
    void TearDown() override
    {
        // The store is disposed before registrations are cleared and before `scratch` deletes the
        // tree, so no file the store holds open is removed under it.
        dispose_tag_files();
        clear_all_registrations();
    }
    // Opens the store on what the test wrote; the result code of tag_files_open.
    int32_t open_store(int32_t local_choice = 0, std::vector<int16_t> plugins = {})
    {
        // Initialization happens only here. Reopens later in a test call tag_files_open alone, on
        // a store that is already initialized.
        initialize_tag_files();
        // An empty `plugins` gives a count of 0, which selects no plug-ins. The precedence test
        // shows that a count of -1 is treated differently.
        return tag_files_open(local_choice, plugins.data(), (int32_t)plugins.size(), -1, 0);
    }
    std::string text_of(int32_t index)
    {
        // The bytes go into the string as they are, embedded zeros included. Comparing with a
        // literal therefore checks the length as well as the contents.
        std::vector<uint8_t> bytes = read_tag_bytes(index);
        return std::string(bytes.begin(), bytes.end());
    }
};

// Twenty tags of growing size check every field the store reports, a whole read, a read from the
// middle, and reads that start out of range.
TEST_F(TagStore, packed_tags_read_back_field_for_field_and_byte_for_byte)
{
    std::vector<test_tag> tags;
    for (int i = 0; i < 20; i++)
    {
        // Builds the subgroup from the two decimal digits of i. For i = 13 that is
        // 'u','1','3','x', so all twenty subgroups are distinct. The version is i + 1, so none of
        // them is 0.
        test_tag t = make_test_tag(UNIT, FOUR_CHARACTER_CODE('u', '0' + i / 10, '0' + i % 10, 'x'),
                                   "unit " + std::to_string(i), "", (int16_t)(i + 1));
        // Tag i holds 37*i bytes, each the low byte of b*7+i. Tag 0 is empty and tag 19 holds 703
        // bytes, so a mix-up between tags or an offset error changes the bytes read back.
        for (int b = 0; b < 37 * i; b++) t.data.push_back((uint8_t)(b * 7 + i));
        tags.push_back(t);
    }
    ASSERT_TRUE(write_foundation_files(tags));
    // 0 is the success code of tag_files_open.
    ASSERT_EQ(open_store(), 0);
    for (const test_tag &t : tags)
    {
        int32_t index = tag_file_open(t.group_tag, t.subgroup_tag);
        ASSERT_GT(index, 0);
        tag_file_info info;
        ASSERT_TRUE(tag_file_info_get(index, &info));
        EXPECT_EQ(std::string(info.name), t.name);
        EXPECT_EQ(info.version, t.version);
        EXPECT_EQ(info.size, (int32_t)t.data.size());
        // A tag packed in a foundation file reports foundation index 0 and the foundation type.
        EXPECT_EQ(info.foundation_tag_file_index, 0);
        EXPECT_EQ(info.type, _tag_file_type_foundation);
        EXPECT_EQ(read_tag_bytes(index), t.data);
        // Every tag except tag 0 (37 bytes and up) also gets the 5-byte read at offset 5, which
        // checks that reads honour their offset.
        if (t.data.size() > 10)
        {
            uint8_t middle[5];
            ASSERT_TRUE(tag_file_read(index, 5, 5, middle));
            EXPECT_EQ(0, memcmp(middle, &t.data[5], 5));
        }
        uint8_t byte;
        // An offset equal to the size leaves no byte to read, and a negative offset is out of
        // range, so both reads are expected to fail.
        EXPECT_FALSE(tag_file_read(index, info.size, 1, &byte)) << "a read past the end must fail";
        EXPECT_FALSE(tag_file_read(index, -1, 1, &byte));
    }
    // A subgroup that no file holds gives NONE, not a handle.
    EXPECT_EQ(tag_file_open(UNIT, FOUR_CHARACTER_CODE('n', 'o', 'n', 'e')), NONE);
}

// The same tag in every level of precedence.
class TagStorePrecedence : public TagStore
{
protected:
    // Writes PICS/BASE at the foundation and patch levels, and at the plug-in and local levels
    // when asked. Each body names its own level, so text_of shows which level the store picked.
    void write_ladder(bool with_plugin, bool with_local)
    {
        ASSERT_TRUE(write_foundation_files({make_test_tag(PICS, BASE, "pic", "foundation")}));
        // The patch is written with version 1, below anything else the test adds.
        ASSERT_TRUE(write_monolithic_file("tags/patch1.tags", _tag_file_type_patch,
                                          {make_test_tag(PICS, BASE, "pic", "patch")}, "patch1", "", 1));
        if (with_plugin)
        {
            ASSERT_TRUE(write_monolithic_file("plugins/Extra", _tag_file_type_plugin,
                                              {make_test_tag(PICS, BASE, "pic", "plugin")}, "Extra"));
        }
        if (with_local)
        {
            // The local copy goes under the folder name exactly as written here. open_store then
            // finds it with local choice 0.
            std::filesystem::create_directories("local/2e323536");
            ASSERT_TRUE(write_local_file("local/2e323536/pic", make_test_tag(PICS, BASE, "pic", "local")));
        }
    }
};

TEST_F(TagStorePrecedence, the_ladder_from_foundation_to_owner_override)
{
    write_ladder(true, true);
    // Local choice 0 with plug-in 0 selected, so all four levels are present.
    ASSERT_EQ(open_store(0, {0}), 0);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "local");
    tag_file_info filter;
    tag_file_info_new(&filter);
    filter.group_tag = PICS;
    // With no output array and a count of -1, enumerate only counts. Four levels hold one group
    // and subgroup pair, and it must be counted once.
    EXPECT_EQ(tag_file_enumerate(&filter, nullptr, -1), 1) << "one pair is listed once";

    // Local choice 1 hides the local copy. A plug-in count of -1 keeps the plug-in chosen before,
    // so the plug-in's copy wins next.
    ASSERT_EQ(tag_files_open(1, nullptr, -1, -1, 0), 0);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "plugin") << "local folder off";

    // A plug-in count of 0 drops the plug-in, so the patch wins over the foundation.
    ASSERT_EQ(tag_files_open(1, nullptr, 0, -1, 0), 0);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "patch") << "without the plug-in";

    // Local choice 0 brings the local copy back.
    ASSERT_EQ(tag_files_open(0, nullptr, -1, -1, 0), 0);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "local");

    // Find the foundation file's owner index through a foundation-only tag.
    int32_t foundation_owner = NONE;
    // The test does not know the foundation file's owner index, so it tries indexes 0 to 15 until
    // the override exposes the foundation's body.
    for (int32_t owner = 0; owner < 16 && foundation_owner == NONE; owner++)
    {
        // An owner override forces the tag to come from that owner, passing over levels that would
        // otherwise rank above it.
        update_tag_header_shadows_for_owner_index(PICS, BASE, owner);
        if (text_of(tag_file_open(PICS, BASE)) == "foundation") foundation_owner = owner;
    }
    ASSERT_NE(foundation_owner, NONE) << "an owner override must bring the foundation's tag back";
    tag_file_info info;
    ASSERT_TRUE(tag_file_info_get(tag_file_open(PICS, BASE), &info));
    // The reported owner index must match the owner the override selected.
    EXPECT_EQ(info.owner_index, foundation_owner);
    // NONE lifts the override, and normal precedence returns the local copy.
    update_tag_header_shadows_for_owner_index(PICS, BASE, NONE);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "local");
}

// Each plug-in gives the same tag its own body. The order of the list passed to the store decides
// the winner, not which file was written first.
TEST_F(TagStorePrecedence, game_plugins_win_in_list_order)
{
    ASSERT_TRUE(write_foundation_files({}));
    ASSERT_TRUE(write_monolithic_file("plugins/A", _tag_file_type_plugin, {make_test_tag(PICS, BASE, "pic", "A")}, "A"));
    ASSERT_TRUE(write_monolithic_file("plugins/B", _tag_file_type_plugin, {make_test_tag(PICS, BASE, "pic", "B")}, "B"));
    ASSERT_EQ(open_store(0, {0, 1}), 0);
    // With {0, 1}, the plug-in listed last wins.
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "B");
    // Reversing the list to {1, 0} reverses the winner.
    ASSERT_EQ(tag_files_open(0, std::vector<int16_t>{1, 0}.data(), 2, -1, 0), 0);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "A");
}

// A reopen must make every earlier index useless, and no index may be 0, so a zeroed handle never
// passes for a real one.
TEST_F(TagStorePrecedence, indexes_go_stale_at_reopen_and_are_never_zero)
{
    write_ladder(false, false);
    ASSERT_EQ(open_store(), 0);
    int32_t old_index = tag_file_open(PICS, BASE);
    ASSERT_GT(old_index, 0);
    // -1 as local choice reopens without changing the local-folder switch.
    ASSERT_EQ(tag_files_open(-1, nullptr, -1, -1, 0), 0);
    tag_file_info info;
    uint8_t byte = 0;
    EXPECT_FALSE(tag_file_info_get(old_index, &info));
    EXPECT_FALSE(tag_file_read(old_index, 0, 1, &byte));
    EXPECT_FALSE(tag_file_write(&old_index, 0, 1, &byte));
    // A stale index gives an empty name, not a null pointer.
    EXPECT_STREQ(tag_file_name_get(old_index), "");
    int32_t new_index = tag_file_open(PICS, BASE);
    EXPECT_GT(new_index, 0);
    EXPECT_NE(new_index, old_index);
    // Also refused: the low 16 bits of a good index on their own. The store must not accept an
    // index whose upper bits are missing.
    for (int32_t bad : {0, -1, (int32_t)0x7FFFFFFF, new_index & 0xFFFF})
        EXPECT_FALSE(tag_file_info_get(bad, &info)) << bad;
}

// A local tag's full life: growing writes, a rename, a reopen, replacement by a new tag of the
// same name, a name that differs only in case, and deletes.
TEST_F(TagStore, local_tags_grow_rename_replace_delete_and_survive_a_reopen)
{
    ASSERT_TRUE(write_foundation_files({}));
    ASSERT_EQ(open_store(), 0);
    int32_t index = tag_file_new(UNIT, "My Unit", 2);
    ASSERT_GT(index, 0);
    ASSERT_TRUE(tag_file_write(&index, 0, 4, "abcd"));
    // Writing 3 bytes at offset 10 of a 4-byte tag grows it to 13 bytes, and offsets 4 to 9 must
    // read as zero.
    ASSERT_TRUE(tag_file_write(&index, 10, 3, "xyz"));
    std::vector<uint8_t> expected = {'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'};
    EXPECT_EQ(read_tag_bytes(index), expected) << "the gap must read as zeros";

    ASSERT_TRUE(tag_file_name_set(&index, "Renamed"));
    EXPECT_STREQ(tag_file_name_get(index), "Renamed");
    // For a tag in the local folder, the full file name equals the tag's name.
    EXPECT_STREQ(tag_file_full_filename_get(index), "Renamed");
    EXPECT_EQ(tag_file_find_by_name(UNIT, "My Unit"), NONE);
    EXPECT_EQ(tag_file_find_by_name(UNIT, "Renamed"), index);
    EXPECT_EQ(tag_file_find_by_name(UNIT, "RENAMED"), NONE) << "a folder tells case apart";
    // The flush puts the bytes on disk before the reopen below depends on them.
    ASSERT_TRUE(tag_files_flush());

    tag subgroup;
    {
        tag_file_info info;
        ASSERT_TRUE(tag_file_info_get(index, &info));
        subgroup = info.subgroup_tag;
        EXPECT_EQ(info.type, _tag_file_type_local);
        EXPECT_EQ(info.version, 2);
    }
    // After the reopen the tag is found again by group and subgroup, since the index from before
    // is stale.
    ASSERT_EQ(tag_files_open(-1, nullptr, -1, -1, 0), 0);
    int32_t reopened = tag_file_open(UNIT, subgroup);
    EXPECT_STREQ(tag_file_name_get(reopened), "Renamed");
    EXPECT_EQ(read_tag_bytes(reopened), expected);

    // A new tag of the very name replaces the old one, once it is written
    // and committed; until then every search finds the old.
    int32_t replacement = tag_file_new(UNIT, "Renamed", 3);
    // Until the replacement is committed, its bytes sit in one aside file beside "Renamed". Every
    // lookup still resolves to the old tag.
    ASSERT_GT(replacement, 0);
    tag_file_info filter;
    tag_file_info_new(&filter);
    filter.group_tag = UNIT;
    ASSERT_TRUE(tag_file_write(&replacement, 0, 2, "ok"));
    EXPECT_EQ(tag_file_find_by_name(UNIT, "Renamed"), reopened);
    EXPECT_EQ(tag_file_open(UNIT, subgroup), reopened);
    EXPECT_EQ(tag_file_enumerate(&filter, nullptr, -1), 1);
    EXPECT_EQ(read_tag_bytes(reopened), expected);
    EXPECT_EQ(aside_files_of("local/unit", "Renamed").size(), 1u);
    // The commit puts the aside file in place under the name. The old index stops resolving: with
    // a null info pointer, info_get only reports whether the index is valid.
    ASSERT_TRUE(tag_file_commit(replacement));
    EXPECT_FALSE(tag_file_info_get(reopened, nullptr));
    EXPECT_EQ(tag_file_find_by_name(UNIT, "Renamed"), replacement);
    EXPECT_EQ(tag_file_enumerate(&filter, nullptr, -1), 1);
    EXPECT_EQ(read_tag_bytes(replacement), std::vector<uint8_t>({'o', 'k'}));
    EXPECT_TRUE(std::filesystem::exists("local/unit/Renamed"));
    EXPECT_TRUE(aside_files_of("local/unit", "Renamed").empty());

    // The name in other letters is another file: made beside it, never over it.
    int32_t other_case = tag_file_new(UNIT, "RENAMED", 3);
    ASSERT_GT(other_case, 0);
    ASSERT_TRUE(tag_file_write(&other_case, 0, 5, "other"));
    ASSERT_TRUE(tag_file_commit(other_case));
    EXPECT_EQ(read_tag_bytes(replacement), std::vector<uint8_t>({'o', 'k'}));
    EXPECT_EQ(tag_file_enumerate(&filter, nullptr, -1), 2);
    ASSERT_TRUE(tag_file_delete(other_case));

    // Deleting the last tag removes its file, so the group becomes empty.
    ASSERT_TRUE(tag_file_delete(replacement));
    EXPECT_EQ(tag_file_enumerate(&filter, nullptr, -1), 0);
    EXPECT_FALSE(std::filesystem::exists("local/unit/Renamed"));
    // Deleting through an index that was already deleted must fail.
    EXPECT_FALSE(tag_file_delete(replacement));
}

// A file that no tag owns already holds the new spelling of the name. Creating the tag must fail
// without touching that file or the old tag.
TEST_F(TagStore, a_replacement_that_cannot_be_made_keeps_the_old_tag)
{
    ASSERT_TRUE(write_foundation_files({}));
    ASSERT_EQ(open_store(), 0);
    int32_t index = tag_file_new(UNIT, "Alpha", 1);
    ASSERT_TRUE(tag_file_write(&index, 0, 4, "keep"));
    // Another program's file holds the new spelling of the name.
    ASSERT_TRUE(write_whole_file("local/unit/ALPHA", "foreign", 7));

    // Only the case differs from "Alpha", so on this file system the name refers to a separate
    // file, and that file already exists.
    EXPECT_EQ(tag_file_new(UNIT, "ALPHA", 2), NONE);
    EXPECT_EQ(tag_file_find_by_name(UNIT, "Alpha"), index);
    EXPECT_EQ(text_of(index), "keep");
    EXPECT_EQ(read_whole_file("local/unit/ALPHA"), "foreign");
    // The failed attempt must leave no aside file behind.
    EXPECT_TRUE(aside_files_of("local/unit", "ALPHA").empty());
}

// The header table grows by doubling from 1024: with exactly that many tags
// open, the copy made by a write needs the 1025th header while it still
// holds the packed tag's name.
TEST_F(TagStore, copying_a_packed_tag_into_a_full_header_table_keeps_its_name)
{
    // Exactly 1024 packed tags, one per subgroup 0x41000000 + i, fill the header table to the size
    // the comment above gives.
    std::vector<test_tag> tags;
    for (int32_t i = 0; i < 1024; i++)
        tags.push_back(make_test_tag(UNIT, (tag)(0x41000000 + i), "packed " + std::to_string(i), "data"));
    ASSERT_TRUE(write_foundation_files(tags));
    ASSERT_EQ(open_store(), 0);
    int32_t index = tag_file_open(UNIT, (tag)(0x41000000 + 1000));
    ASSERT_NE(index, NONE);
    // The first write to a packed tag copies it to a local file. The copy needs a new header while
    // the name is still read from the packed one.
    ASSERT_TRUE(tag_file_write(&index, 0, 4, "DATA"));
    EXPECT_STREQ(tag_file_name_get(index), "packed 1000");
    EXPECT_STREQ(tag_file_full_filename_get(index), "packed 1000");
    EXPECT_EQ(text_of(index), "DATA");
    // The local copy's file is named after the packed tag's name, "packed 1000".
    EXPECT_TRUE(std::filesystem::exists("local/unit/packed 1000"));
}

// Shared by the two step procedures below: the name of the file step they watch, and how many such
// steps they saw. Both are reset before each use.
static const char *failing_step;
static int32_t steps_seen;

// Installed as the file layer's step procedure: a false result fails that step. Only steps named
// `failing_step` fail and are counted, and every other step goes through.
static bool fail_one_kind_of_step(const char *step, const char *)
{
    if (strcmp(step, failing_step) != 0) return true;
    steps_seen++;
    return false;
}

// Counts steps named `failing_step` and lets every step go through, so a test can see how many
// happen.
static bool count_one_kind_of_step(const char *step, const char *)
{
    if (strcmp(step, failing_step) == 0) steps_seen++;
    return true;
}

// A delete that did not happen must not be reported as done, and a flush that
// did not reach the disk must be tried again by the next one.
TEST_F(TagStore, a_failed_delete_or_flush_is_reported_and_nothing_is_forgotten)
{
    ASSERT_TRUE(write_foundation_files({}));
    ASSERT_EQ(open_store(), 0);
    int32_t index = tag_file_new(UNIT, "Kept", 1);
    ASSERT_TRUE(tag_file_write(&index, 0, 4, "keep"));

    failing_step = "delete";
    steps_seen = 0;
    set_file_step_procedure(fail_one_kind_of_step);
    // Exactly one delete step is tried and fails. The delete must then report failure and leave
    // the tag in place.
    EXPECT_FALSE(tag_file_delete(index));
    set_file_step_procedure(nullptr);
    EXPECT_EQ(steps_seen, 1);
    EXPECT_EQ(text_of(index), "keep") << "the index stays good while its file stays";
    EXPECT_EQ(tag_file_find_by_name(UNIT, "Kept"), index);

    failing_step = "sync";
    steps_seen = 0;
    set_file_step_procedure(fail_one_kind_of_step);
    // The tag written above still needs a sync, so this flush attempts one sync, and that sync
    // fails.
    EXPECT_FALSE(tag_files_flush());
    EXPECT_EQ(steps_seen, 1);
    // The next flush counts syncs without failing them. Exactly one more sync (total 2) means the
    // tag that failed was tried again.
    set_file_step_procedure(count_one_kind_of_step);
    EXPECT_TRUE(tag_files_flush());
    EXPECT_EQ(steps_seen, 2) << "the tag that failed to sync was dropped from the next flush";
    // A third flush finds nothing left to sync, so the count stays at 2.
    EXPECT_TRUE(tag_files_flush());
    EXPECT_EQ(steps_seen, 2);
    set_file_step_procedure(nullptr);

    // After a reopen the bytes are still there, so the retried sync reached the disk.
    ASSERT_EQ(tag_files_open(-1, nullptr, -1, -1, 0), 0);
    index = tag_file_find_by_name(UNIT, "Kept");
    EXPECT_EQ(text_of(index), "keep");
    EXPECT_TRUE(tag_file_delete(index));
    EXPECT_FALSE(std::filesystem::exists("local/unit/Kept"));
}

TEST_F(TagStore, names_that_could_leave_the_folder_are_refused)
{
    ASSERT_TRUE(write_foundation_files({}));
    ASSERT_EQ(open_store(), 0);
    // Each name is refused for one reason: empty, a slash, "..", ".." inside a name, a leading
    // dot, a tab, a newline, a backslash, or 34 characters.
    const char *bad_names[] = {"", "a/b", "..", "a..b", ".hidden", "tab\there", "line\nbreak", "back\\slash",
                               "0123456789012345678901234567890123"};
    for (const char *name : bad_names)
    {
        EXPECT_EQ(tag_file_new(UNIT, name, 1), NONE) << name;
        // Names are checked in the same way when the store picks the subgroup itself.
        EXPECT_EQ(tag_file_new_with_random_subgroup_tag(UNIT, name, 1), NONE) << name;
    }
    int32_t index = tag_file_new(UNIT, "fine name.x", 1);
    ASSERT_GT(index, 0);
    // A rename to any of these names is refused as well, and the tag keeps "fine name.x".
    for (const char *name : bad_names) EXPECT_FALSE(tag_file_name_set(&index, name)) << name;
    int32_t other = tag_file_new(UNIT, "other", 1);
    // A rename onto a name another tag already holds is refused.
    EXPECT_FALSE(tag_file_name_set(&other, "fine name.x")) << "renaming onto another tag's name";
    EXPECT_EQ(std::filesystem::directory_iterator("local/unit") == std::filesystem::directory_iterator(), false);
    int32_t files = 0;
    for (auto &entry : std::filesystem::directory_iterator("local/unit")) files += entry.is_regular_file();
    // Only the two tags made successfully left files. No refused name created anything in the
    // folder.
    EXPECT_EQ(files, 2);
}

// A thousand recordings, each given a random subgroup by the store, must never share a subgroup or
// get 0 or NONE.
TEST_F(TagStore, random_subgroups_are_distinct_and_never_zero_or_none)
{
    ASSERT_TRUE(write_foundation_files({}));
    ASSERT_EQ(open_store(), 0);
    std::set<tag> seen;
    for (int i = 0; i < 1000; i++)
    {
        int32_t index = tag_file_new_with_random_subgroup_tag(RECORDING_GROUP_TAG, ("film " + std::to_string(i)).c_str(), 3);
        ASSERT_GT(index, 0);
        tag_file_info info;
        ASSERT_TRUE(tag_file_info_get(index, &info));
        EXPECT_NE(info.subgroup_tag, 0);
        EXPECT_NE(info.subgroup_tag, NONE);
        EXPECT_TRUE(seen.insert(info.subgroup_tag).second);
    }
}

TEST_F(TagStore, writing_a_monolithic_tag_copies_it_and_leaves_the_file_alone)
{
    // The foundation file's bytes are saved so the test can show that writes never change them.
    ASSERT_TRUE(write_foundation_files({make_test_tag(PICS, BASE, "pic", "original")}));
    std::vector<uint8_t> before = read_file_bytes("tags/foundation1.tags");
    ASSERT_EQ(open_store(), 0);
    int32_t index = tag_file_open(PICS, BASE);
    int32_t original = index;
    // tag_file_write takes the index by pointer because the first write to a packed tag redirects
    // it to a new local copy.
    ASSERT_TRUE(tag_file_write(&index, 0, 4, "CHAN"));
    EXPECT_NE(index, original);
    // The copy starts as the packed tag's bytes, so 4 bytes over "original" give "CHANinal".
    EXPECT_EQ(text_of(index), "CHANinal");
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "CHANinal");
    EXPECT_EQ(text_of(original), "original") << "the monolithic tag itself is unchanged";
    EXPECT_EQ(read_file_bytes("tags/foundation1.tags"), before);
    // A tag packed in a monolithic file cannot be deleted through its index.
    EXPECT_FALSE(tag_file_delete(original));

    // With the local folder off, the store shows the packed original again.
    ASSERT_EQ(tag_files_open(1, nullptr, -1, -1, 0), 0);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "original") << "local copies hidden with the local folder off";
    // A second write while hidden goes into the same local copy, not a fresh one.
    index = tag_file_open(PICS, BASE);
    // This write must extend the existing hidden copy. One byte at offset 8 of "CHANinal" makes
    // "CHANinal!", which shows the copy was found and not made again from "original".
    ASSERT_TRUE(tag_file_write(&index, 8, 1, "!"));
    EXPECT_EQ(text_of(index), "CHANinal!");
    ASSERT_EQ(tag_files_open(0, nullptr, -1, -1, 0), 0);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "CHANinal!");
    EXPECT_EQ(read_file_bytes("tags/foundation1.tags"), before);
}

TEST_F(TagStore, player_records_stay_usable_with_the_local_folder_off)
{
    ASSERT_TRUE(write_foundation_files({}));
    // Local choice 1 turns the local folder off for the whole test.
    ASSERT_EQ(open_store(1), 0);
    // Preferences, recordings and saved games can still be created, written and listed while game
    // data in the local folder stays hidden.
    for (tag group : {PREFERENCES_GROUP_TAG, RECORDING_GROUP_TAG, SAVED_GAME_GROUP_TAG})
    {
        int32_t index = tag_file_new(group, "record", 3);
        ASSERT_GT(index, 0) << tag_to_string(group);
        ASSERT_TRUE(tag_file_write(&index, 0, 5, "hello"));
        tag_file_info filter;
        tag_file_info_new(&filter);
        filter.group_tag = group;
        int32_t found[4];
        ASSERT_EQ(tag_file_enumerate(&filter, found, 4), 1);
        EXPECT_EQ(text_of(found[0]), "hello");
    }
    int32_t game_data = tag_file_new(PICS, "user pic", 1);
    ASSERT_GT(game_data, 0);
    tag_file_info filter;
    tag_file_info_new(&filter);
    filter.group_tag = PICS;
    // The user's PICS tag was created, but while the local folder is off, listings skip it.
    EXPECT_EQ(tag_file_enumerate(&filter, nullptr, -1), 0) << "local game data is hidden";
    ASSERT_EQ(tag_files_open(1, nullptr, -1, -1, 0), 0);
    filter.group_tag = PREFERENCES_GROUP_TAG;
    EXPECT_EQ(tag_file_enumerate(&filter, nullptr, -1), 1);
    // Each record group keeps its files in its own folder under the working directory.
    EXPECT_TRUE(std::filesystem::exists("preferences/record"));
    EXPECT_TRUE(std::filesystem::exists("films/record"));
    EXPECT_TRUE(std::filesystem::exists("saved games/record"));
}

// A film outside every store folder can still be opened by its path. Any spelling of that path
// must give the same index.
TEST_F(TagStore, a_film_opens_by_path_whatever_the_switch)
{
    ASSERT_TRUE(write_foundation_files({}));
    std::filesystem::create_directories("elsewhere");
    ASSERT_TRUE(write_local_file("elsewhere/My Film", make_test_tag(RECORDING_GROUP_TAG, FOUR_CHARACTER_CODE('f', 'i', 'l', 'm'),
                                                                     "My Film", "commands", 3)));
    ASSERT_EQ(open_store(1), 0);
    // An absolute path built from the scratch directory, the way a caller outside the store would
    // supply it.
    int32_t index = tag_file_open_local_file((std::string(scratch.path) + "/elsewhere/My Film").c_str());
    ASSERT_GT(index, 0);
    tag_file_info info;
    ASSERT_TRUE(tag_file_info_get(index, &info));
    EXPECT_EQ(info.group_tag, RECORDING_GROUP_TAG);
    EXPECT_EQ(info.version, 3);
    // Once opened by path, the film is also found by its group and subgroup.
    EXPECT_EQ(tag_file_open(RECORDING_GROUP_TAG, FOUR_CHARACTER_CODE('f', 'i', 'l', 'm')), index);
    EXPECT_EQ(text_of(index), "commands");
    EXPECT_EQ(tag_file_open_local_file("elsewhere/missing"), NONE);
    int32_t indexes[4];
    // Opening the folder lists its one film and gives the index already held for it.
    EXPECT_EQ(tag_files_open_local_folder("elsewhere", indexes, 4), 1);
    EXPECT_EQ(indexes[0], index);

    // Other spellings of the same file, as a shell hands them over, give the same tag.
    for (const char *spelling : {"./elsewhere/My Film", "elsewhere/../elsewhere/My Film", "elsewhere//My Film"})
        EXPECT_EQ(tag_file_open_local_file(spelling), index) << spelling;
    EXPECT_EQ(tag_files_open_local_folder("./elsewhere/.", indexes, 4), 1);
    EXPECT_EQ(indexes[0], index);

    // A film the store keeps in its own folder, opened by path, is that same
    // tag: a second handle would keep the size it had when opened.
    int32_t recorded = tag_file_new(RECORDING_GROUP_TAG, "recorded", 3);
    ASSERT_TRUE(tag_file_write(&recorded, 0, 4, "abcd"));
    // A film in the store's own films folder, opened by its path, must return the store's own
    // handle. A second handle would miss the write made after it was opened.
    int32_t by_path = tag_file_open_local_file((std::string(FILMS_FOLDER) + "/recorded").c_str());
    EXPECT_EQ(by_path, recorded);
    ASSERT_TRUE(tag_file_write(&recorded, 4, 4, "efgh"));
    EXPECT_EQ(text_of(by_path), "abcdefgh");
}

// Films and saved games are the player's files: copies of one film (one
// subgroup, one name inside), another film whose subgroup is the last film's,
// tool-made saves of one prefix and a save copied over another are each
// listed, found and replaced by their own file, and each keeps its subgroup
// across reopens, whatever is copied in between; a damaged copy is refused
// with its reason and hides none of them.
TEST_F(TagStore, every_film_and_saved_game_is_its_own_file)
{
    ASSERT_TRUE(write_foundation_files({}));
    const tag LAST = FOUR_CHARACTER_CODE('l', 'a', 's', 't'), AUTO = FOUR_CHARACTER_CODE('A', 'u', 't', 'o');
    // Two saves use one prefix. "Slot 1" holds the first save's inside name, like a save copied
    // over another.
    const char *const FIRST_SAVE = "Autosave- 2026-01-01 10.00.00";
    struct player_file
    {
        const char *folder, *file, *inside;
        tag group, subgroup;
        std::string bytes;
    };
    // Four films share subgroup LAST, and three of them also share the inside name "Last Game".
    // The saves share AUTO. The store must still keep every file apart.
    std::vector<player_file> files = {
        {FILMS_FOLDER, "Last Game", "Last Game", RECORDING_GROUP_TAG, LAST, "bytes of Last Game"},
        {FILMS_FOLDER, "Keep", "Last Game", RECORDING_GROUP_TAG, LAST, "bytes of Keep"},
        {FILMS_FOLDER, "LAST GAME 2", "Last Game", RECORDING_GROUP_TAG, LAST, "bytes of LAST GAME 2"},
        {FILMS_FOLDER, "Other", "Other", RECORDING_GROUP_TAG, LAST, "bytes of Other"},
        {SAVED_GAMES_FOLDER, FIRST_SAVE, FIRST_SAVE, SAVED_GAME_GROUP_TAG, AUTO, "bytes of the first"},
        {SAVED_GAMES_FOLDER, "Autosave- 2026-01-01 11.00.00", "Autosave- 2026-01-01 11.00.00", SAVED_GAME_GROUP_TAG,
         AUTO, "bytes of the second"},
        {SAVED_GAMES_FOLDER, "Slot 1", FIRST_SAVE, SAVED_GAME_GROUP_TAG, AUTO, "bytes of Slot 1"},
    };
    std::filesystem::create_directories(FILMS_FOLDER);
    std::filesystem::create_directories(SAVED_GAMES_FOLDER);
    for (const player_file &f : files)
        ASSERT_TRUE(write_local_file(std::string(f.folder) + "/" + f.file,
                                     make_test_tag(f.group, f.subgroup, f.inside, f.bytes, 3)));
    // Broken is Keep with its last two bytes cut off, so it must be refused while Keep is still
    // accepted.
    std::vector<uint8_t> broken = read_file_bytes(std::string(FILMS_FOLDER) + "/Keep");
    broken.resize(broken.size() - 2);
    ASSERT_TRUE(write_file_bytes(std::string(FILMS_FOLDER) + "/Broken", broken));
    // The log is open only while the store opens, so the refusal reason recorded for films/Broken
    // can be searched in it.
    open_log_file("store test");
    ASSERT_EQ(open_store(), 0);
    close_log_file();
    EXPECT_NE(read_whole_file(LOG_FILE_NAME).find("films/Broken"), std::string::npos) << "refused with its reason";
    EXPECT_EQ(tag_file_find_by_name(RECORDING_GROUP_TAG, "Broken"), NONE);

    std::map<std::string, tag> known;
    // Checked at each stage. Every file is found by its file name with its own bytes and its own
    // subgroup, and opening that subgroup gives the same index. A subgroup found the first time
    // must stay the same later. Each group's count equals the files listed for it.
    const auto each_is_its_own = [&](const char *when) {
        std::set<std::pair<tag, tag>> pairs;
        for (const player_file &f : files)
        {
            const int32_t index = tag_file_find_by_name(f.group, f.file);
            EXPECT_EQ(text_of(index), f.bytes) << f.file << ", " << when;
            tag_file_info info;
            ASSERT_TRUE(tag_file_info_get(index, &info)) << f.file << ", " << when;
            EXPECT_STREQ(info.name, f.file) << "listed under its file's name, " << when;
            EXPECT_EQ(tag_file_open(f.group, info.subgroup_tag), index) << f.file << ", " << when;
            // A pair already in `pairs` means two files share a group and subgroup, which this
            // test forbids.
            EXPECT_TRUE(pairs.insert({f.group, info.subgroup_tag}).second) << f.file << ", " << when;
            // Only the first subgroup seen for each file name is recorded. Every later stage must
            // match it.
            if (!known.count(f.file)) known[f.file] = info.subgroup_tag;
            EXPECT_EQ(info.subgroup_tag, known[f.file]) << f.file << " keeps its subgroup, " << when;
        }
        for (tag group : {RECORDING_GROUP_TAG, SAVED_GAME_GROUP_TAG})
        {
            tag_file_info filter;
            tag_file_info_new(&filter);
            filter.group_tag = group;
            int32_t expected = 0;
            for (const player_file &f : files) expected += f.group == group;
            EXPECT_EQ(tag_file_enumerate(&filter, nullptr, -1), expected) << when;
        }
    };
    each_is_its_own("opened");
    // A copy whose name sorts first, copied in while the store is open.
    std::filesystem::copy_file(std::string(FILMS_FOLDER) + "/Last Game", std::string(FILMS_FOLDER) + "/A copy");
    files.push_back({FILMS_FOLDER, "A copy", "Last Game", RECORDING_GROUP_TAG, LAST, "bytes of Last Game"});
    ASSERT_EQ(tag_files_open(-1, nullptr, -1, -1, 0), 0);
    each_is_its_own("reopened");

    // A new last film replaces that file and nothing else.
    ASSERT_TRUE(tag_file_delete(tag_file_find_by_name(RECORDING_GROUP_TAG, "Last Game")));
    // A random subgroup for the new film, so `known` drops its entry, and the "renewed" pass
    // records the new subgroup instead of comparing with the old one.
    int32_t last = tag_file_new_with_random_subgroup_tag(RECORDING_GROUP_TAG, "Last Game", 3);
    ASSERT_TRUE(tag_file_write(&last, 0, 3, "new"));
    ASSERT_TRUE(tag_file_commit(last));
    EXPECT_EQ(tag_file_find_by_name(RECORDING_GROUP_TAG, "Last Game"), last);
    EXPECT_EQ(text_of(last), "new");
    ASSERT_EQ(tag_files_open(-1, nullptr, -1, -1, 0), 0);
    files[0].bytes = "new";
    known.erase("Last Game");
    each_is_its_own("renewed");
}

// The store's record of the files it refused follows what the game and the
// player do to the folders: each row is one such change, then what the
// lists read and what a delete of the file first listed may remove.
TEST_F(TagStore, refused_player_files_follow_every_change_to_their_folder)
{
    ASSERT_TRUE(write_foundation_files({}));
    const std::string films = FILMS_FOLDER, saves = SAVED_GAMES_FOLDER;
    const tag LAST = FOUR_CHARACTER_CODE('l', 'a', 's', 't');
    const auto film = [&](const char *inside, const char *bytes) {
        return make_test_tag(RECORDING_GROUP_TAG, LAST, inside, bytes, 3);
    };
    const auto refused = [](tag group) {
        std::vector<tag_file_refused_file> files((size_t)tag_files_refused_player_files(group, nullptr, 0));
        tag_files_refused_player_files(group, files.data(), (int32_t)files.size());
        std::set<std::string> names;
        for (const tag_file_refused_file &f : files) names.insert(f.file_name);
        return names;
    };
    const auto shown = [](tag group, const char *name) {
        std::vector<tag_file_refused_file> files((size_t)tag_files_refused_player_files(group, nullptr, 0));
        tag_files_refused_player_files(group, files.data(), (int32_t)files.size());
        for (const tag_file_refused_file &f : files)
            if (std::string(f.file_name) == name) return f;
        // A zeroed record stands for a name that is not in the list, so its empty file_name fails
        // the ASSERT_STREQ below.
        tag_file_refused_file none = {};
        return none;
    };
    struct row
    {
        const char *what;
        std::function<void()> change;          // after the scan, the list showing "Last Game" damaged
        std::set<std::string> damaged_films;  // what the lists read then
        bool delete_goes;                     // whether Delete on the row shown first removes a file
        const char *good_after;               // a film that must read whole after the delete
    };
    // Each row takes a fresh pair of folders through one change, then states which refused films
    // the rescan must show and whether deleting from the stale record still removes a file.
    const std::vector<row> rows = {
        {"nothing changed", [] {}, {"Last Game"}, true, "last game"},
        {"the recorder set it aside and wrote a new film",
         [&] {
             EXPECT_TRUE(tag_file_set_aside_damaged(RECORDING_GROUP_TAG, "Last Game"));
             int32_t made = tag_file_new_with_random_subgroup_tag(RECORDING_GROUP_TAG, "Last Game", 3);
             ASSERT_NE(made, NONE);
             ASSERT_TRUE(tag_file_write(&made, 0, 3, "new"));
             ASSERT_TRUE(tag_file_commit(made));
         },
         {}, false, "Last Game"},
        {"another program wrote a good film there",
         [&] { ASSERT_TRUE(write_local_file(films + "/Last Game", film("Last Game", "theirs"))); }, {}, false,
         "Last Game"},
        {"the player took it out", [&] { std::filesystem::remove(films + "/Last Game"); }, {}, false, "last game"},
    };
    for (const row &r : rows)
    {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all(films);
        std::filesystem::remove_all(saves);
        std::filesystem::create_directories(films);
        std::filesystem::create_directories(saves);
        // 4536 zero bytes under "Last Game" make a damaged film. The good "last game" differs only
        // in case, so the store must keep the two names apart.
        ASSERT_TRUE(write_file_bytes(films + "/Last Game", std::vector<uint8_t>(4536, 0)));
        ASSERT_TRUE(write_local_file(films + "/last game", film("Last Game", "a film of its own")));
        // More refused files than any fixed table held, in the other folder first.
        for (int i = 0; i < 70; ++i) ASSERT_TRUE(write_whole_file(films + "/empty " + std::to_string(i), "", 0));
        for (const char *save : {"bad 1", "bad 2", "bad 3"}) ASSERT_TRUE(write_whole_file(saves + "/" + save, "x", 1));
        ASSERT_EQ(open_store(), 0);
        EXPECT_EQ(refused(SAVED_GAME_GROUP_TAG), std::set<std::string>({"bad 1", "bad 2", "bad 3"}));
        EXPECT_EQ(refused(RECORDING_GROUP_TAG).size(), 71u);
        // The record is taken before the change, just as a list shown to the player would be, and
        // used stale for the delete below.
        const tag_file_refused_file first = shown(RECORDING_GROUP_TAG, "Last Game");
        ASSERT_STREQ(first.file_name, "Last Game");

        r.change();
        // The rescan brings the refused list up to date with whatever the row changed on disk.
        tag_files_rescan_player_folder(RECORDING_GROUP_TAG);
        std::set<std::string> damaged = refused(RECORDING_GROUP_TAG);
        EXPECT_EQ(damaged.size(), 70u + r.damaged_films.size());
        EXPECT_EQ(damaged.count("Last Game"), r.damaged_films.count("Last Game"));
        // A delete from the stale record must remove the file only when it is still the one
        // refused. Only the "nothing changed" row expects a removal.
        EXPECT_EQ(tag_files_delete_refused_player_file(RECORDING_GROUP_TAG, &first), r.delete_goes);
        if (r.delete_goes) { EXPECT_FALSE(std::filesystem::exists(films + "/Last Game")); }
        // A good film of that name, in either case, must still be found and readable after the
        // delete.
        const int32_t good = tag_file_find_by_name(RECORDING_GROUP_TAG, r.good_after);
        ASSERT_NE(good, NONE) << r.good_after;
        EXPECT_STREQ(tag_file_full_filename_get(good), r.good_after);
        EXPECT_FALSE(text_of(good).empty());
        EXPECT_EQ(tag_file_find_by_name(RECORDING_GROUP_TAG, "LAST GAME"), NONE) << "no name stands for another by case";
        // Disposed at the end of each row, so the next row's open_store initializes a fresh store
        // on fresh folders.
        dispose_tag_files();
    }

    // Files copied in while the store is open are listed at the next rescan.
    std::filesystem::remove_all(saves);
    std::filesystem::create_directories(saves);
    ASSERT_EQ(open_store(), 0);
    // Both files arrive after the store has opened. Until a rescan neither is known: one must then
    // be listed by its file name, and the other refused.
    ASSERT_TRUE(write_local_file(saves + "/copied in", make_test_tag(SAVED_GAME_GROUP_TAG, LAST, "elsewhere", "kept")));
    ASSERT_TRUE(write_whole_file(saves + "/copied in too", "x", 1));
    EXPECT_EQ(tag_file_find_by_name(SAVED_GAME_GROUP_TAG, "copied in"), NONE);
    tag_files_rescan_player_folder(SAVED_GAME_GROUP_TAG);
    EXPECT_EQ(text_of(tag_file_find_by_name(SAVED_GAME_GROUP_TAG, "copied in")), "kept");
    EXPECT_EQ(refused(SAVED_GAME_GROUP_TAG), std::set<std::string>({"copied in too"}));
}

// Changing one data byte must change the foundation checksum, and the original bytes must give the
// first checksum again.
TEST_F(TagStore, foundation_checksum_follows_every_data_byte)
{
    ASSERT_TRUE(write_foundation_files({make_test_tag(UNIT, BASE, "u", "some unit data")}));
    ASSERT_EQ(open_store(), 0);
    uint32_t first = tag_files_get_foundation_checksum();
    dispose_tag_files();
    ASSERT_TRUE(write_foundation_files({make_test_tag(UNIT, BASE, "u", "some unit dat!")}));
    ASSERT_EQ(open_store(), 0);
    EXPECT_NE(tag_files_get_foundation_checksum(), first);
    dispose_tag_files();
    ASSERT_TRUE(write_foundation_files({make_test_tag(UNIT, BASE, "u", "some unit data")}));
    ASSERT_EQ(open_store(), 0);
    EXPECT_EQ(tag_files_get_foundation_checksum(), first);
}

TEST_F(TagStore, patches_give_the_version_and_the_required_check)
{
    ASSERT_TRUE(write_foundation_files({}));
    ASSERT_TRUE(write_monolithic_file("tags/patch1.tags", _tag_file_type_patch, {}, "", "", 1));
    ASSERT_TRUE(write_monolithic_file("tags/patch3.tags", _tag_file_type_patch, {}, "", "", 3));
    ASSERT_EQ(open_store(), 0);
    // Patches 1 and 3 are both present, and the highest patch version is reported.
    EXPECT_EQ(tag_files_get_patch_version(), 3);
    char missing[64] = "";
    EXPECT_TRUE(tag_files_check_required_patches(missing, sizeof(missing)));
    // With every required patch present, verify returns normally instead of exiting.
    tag_files_verify_required_patches(); // returns when all are there

    // The file for required patch 0 is removed, and the reopen takes that into account.
    std::filesystem::remove(std::string("tags/") + required_patch_file_name(0));
    ASSERT_EQ(tag_files_open(-1, nullptr, -1, -1, 0), 0);
    EXPECT_FALSE(tag_files_check_required_patches(missing, sizeof(missing)));
    // The check writes the name of the missing file into the buffer.
    EXPECT_STREQ(missing, required_patch_file_name(0));
    // EXPECT_EXIT runs the call in a child process, so the exit with code 11 ends only that child.
    EXPECT_EXIT(tag_files_verify_required_patches(), ::testing::ExitedWithCode(11), "");
}

// Each damage to a good file; the file must be refused whole while the
// other files stay open.
TEST_F(TagStore, damaged_monolithic_files_are_refused_whole)
{
    ASSERT_TRUE(write_foundation_files({make_test_tag(UNIT, BASE, "u", "unit")}));
    ASSERT_TRUE(write_monolithic_file("tags/patch2.tags", _tag_file_type_patch,
                                      {make_test_tag(PICS, BASE, "a", "aaaa"), make_test_tag(PICS, UNIT, "b", "bbbb")}, "",
                                      "", 2));
    // Each damage starts from a fresh copy of these good bytes. first_entry and second_entry are
    // where the two directory entries start.
    const std::vector<uint8_t> good = read_file_bytes("tags/patch2.tags");
    const size_t first_entry = sizeof(monolithic_tag_file_header);
    const size_t second_entry = first_entry + sizeof(monolithic_tag_entry);
    struct damage
    {
        const char *what;
        void (*apply)(std::vector<uint8_t> &bytes, size_t first, size_t second);
    } damages[] = {
        {"truncated", [](std::vector<uint8_t> &b, size_t, size_t) { b.resize(b.size() - 3); }},
        {"header only half there", [](std::vector<uint8_t> &b, size_t, size_t) { b.resize(100); }},
        {"wrong magic", [](std::vector<uint8_t> &b, size_t, size_t) { b[0] = 'x'; }},
        {"unknown format version", [](std::vector<uint8_t> &b, size_t, size_t) { b[5] = 9; }},
        {"directory past the end", [](std::vector<uint8_t> &b, size_t, size_t) { write_be32(&b[24], 0x7FFFFF00); }},
        {"more tags than the handle space", [](std::vector<uint8_t> &b, size_t, size_t) { write_be32(&b[20], 0x10000); }},
        {"negative tag count", [](std::vector<uint8_t> &b, size_t, size_t) { write_be32(&b[20], 0xFFFFFFFF); }},
        {"data outside the file", [](std::vector<uint8_t> &b, size_t f, size_t) { write_be32(&b[f + 52], 0x7FFFFFF0); }},
        {"negative size", [](std::vector<uint8_t> &b, size_t f, size_t) { write_be32(&b[f + 48], 0xFFFFFFFC); }},
        {"overlapping data", [](std::vector<uint8_t> &b, size_t f, size_t s) { memcpy(&b[s + 52], &b[f + 52], 4); }},
        {"data over the directory", [](std::vector<uint8_t> &b, size_t f, size_t) { write_be32(&b[f + 52], 260); }},
        {"name without terminator", [](std::vector<uint8_t> &b, size_t f, size_t) { memset(&b[f + 8], 'n', 32); }},
        {"name with a slash", [](std::vector<uint8_t> &b, size_t f, size_t) { b[f + 8] = '/'; }},
        {"duplicate tag", [](std::vector<uint8_t> &b, size_t f, size_t s) { memcpy(&b[s], &b[f], 8); }},
        {"one data byte changed", [](std::vector<uint8_t> &b, size_t, size_t) { b[b.size() - 5] ^= 1; }},
        // The header lies outside the checksum: each of its fields is checked.
        {"tag count lowered", [](std::vector<uint8_t> &b, size_t, size_t) { write_be32(&b[20], 1); }},
        {"tag count zero", [](std::vector<uint8_t> &b, size_t, size_t) { write_be32(&b[20], 0); }},
        {"reserved byte after the url", [](std::vector<uint8_t> &b, size_t, size_t) { b[255] = 1; }},
        {"reserved word", [](std::vector<uint8_t> &b, size_t, size_t) { b[35] = 1; }},
        {"pad byte", [](std::vector<uint8_t> &b, size_t, size_t) { b[13] = 1; }},
        {"hidden neither 0 nor 1", [](std::vector<uint8_t> &b, size_t, size_t) { b[12] = 2; }},
        {"a local file's type", [](std::vector<uint8_t> &b, size_t, size_t) { write_be16(&b[8], 3); }},
    };
    // For each damage the whole patch file must be refused with _error_data_corrupted, while the
    // foundation file's tag stays readable.
    for (const damage &d : damages)
    {
        std::vector<uint8_t> bytes = good;
        d.apply(bytes, first_entry, second_entry);
        ASSERT_TRUE(write_file_bytes("tags/patch2.tags", bytes));
        EXPECT_EQ(open_store(), _error_data_corrupted) << d.what;
        EXPECT_EQ(tag_file_open(PICS, BASE), NONE) << d.what;
        EXPECT_EQ(text_of(tag_file_open(UNIT, BASE)), "unit") << d.what << ": other files stay open";
        monolithic_tag_file_header header;
        monolithic_tag_entry *entries = nullptr;
        // The parser must refuse the same bytes on its own and leave `entries` null, with nothing
        // allocated for the caller to free.
        EXPECT_FALSE(monolithic_tag_file_parse(d.what, bytes.data(), (int64_t)bytes.size(), true, &header, &entries))
            << d.what;
        EXPECT_EQ(entries, nullptr);
        // Disposed each time, so the next damage opens on a store that starts from nothing.
        dispose_tag_files();
    }
    // The good bytes restored open cleanly, which shows the refusals came from the damage and not
    // from the fixture.
    ASSERT_TRUE(write_file_bytes("tags/patch2.tags", good));
    EXPECT_EQ(open_store(), 0);
    EXPECT_EQ(text_of(tag_file_open(PICS, BASE)), "aaaa");
}

TEST_F(TagStore, damaged_local_files_are_refused_and_foreign_files_ignored)
{
    ASSERT_TRUE(write_foundation_files({}));
    std::filesystem::create_directories("preferences");
    // A text file that is not a tag sits in the preferences folder and must be skipped without
    // affecting the listing.
    ASSERT_TRUE(write_file_bytes("preferences/poweruser.txt", {'[', 'U', 'I', ']', '\n'}));
    ASSERT_TRUE(write_local_file("preferences/good", make_test_tag(PREFERENCES_GROUP_TAG, BASE, "good", "data")));
    std::vector<uint8_t> bad = read_file_bytes("preferences/good");
    // Per the comment on that line, setting this byte makes the tag's data size reach beyond the
    // end of the file.
    bad[56 + 3] = 9; // data size beyond the file
    ASSERT_TRUE(write_file_bytes("preferences/truncated", bad));
    std::vector<uint8_t> unterminated = read_file_bytes("preferences/good");
    // 32 bytes of 'x' from offset 24 leave no terminator in that field. Byte 12 is changed as
    // well, so the tag does not look like "good".
    memset(&unterminated[24], 'x', 32);
    unterminated[12] = 'Z';
    ASSERT_TRUE(write_file_bytes("preferences/unterminated", unterminated));
    ASSERT_EQ(open_store(), 0);
    tag_file_info filter;
    tag_file_info_new(&filter);
    filter.group_tag = PREFERENCES_GROUP_TAG;
    int32_t found[8];
    // Of the four files, only "good" is listed: the damaged ones are refused and the text file is
    // ignored.
    ASSERT_EQ(tag_file_enumerate(&filter, found, 8), 1);
    EXPECT_EQ(text_of(found[0]), "data");
}

} // namespace

} // namespace tag_store_test_file
