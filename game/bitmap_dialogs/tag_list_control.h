#pragma once
// Tag lists ('lstg'): list items whose rows are the tags of one tag group,
// shown by their full file names and sorted by name (case-blind) or by date
// (newest first).  The standard tag open, save and rename dialogs, the
// saved-game list and the film manager use them.  The item is a list
// (list_control.h): every verb goes on to the list control after this
// type's own setup.
//
// Rows hold tag indexes: they go stale when the store is reopened, so a
// dialog refills its list then.  Every call checks that the item is a tag
// list: a missing item, or one of another type, is logged and gets -1 or
// nothing.  Main thread only.

#include <cstdint>

#include "bitmap_dialogs/bitmap_dialogs.h"

#define DIALOG_TAG_LIST_TAG FOUR_CHARACTER_CODE('l', 's', 't', 'g')

enum
{
    TAG_LIST_SORT_BY_NAME = 0,
    TAG_LIST_SORT_BY_DATE = 1,
};

// A row's bytes.
struct tag_list_data
{
    int32_t tag_index;
    int32_t last_modification_time; // seconds since 1970; 0 when the tag has no date
};
static_assert(sizeof(tag_list_data) == 8);

// A row for a file that could not be read, shown by its file name and marked
// as damaged: `tag_index` is the store's when it holds the file (NONE when it
// refused it); `file_name` and `reason` end with a zero.  It starts as a
// tag_list_data does, so rows of both kinds sort by date together; it holds
// no tag the list hands out as selected.
struct tag_list_damaged_data
{
    int32_t tag_index;
    int32_t last_modification_time;
    char file_name[256];
    char reason[64];
    // The file the row stands for (device, inode, size, modification time in
    // nanoseconds), for a file the store refused: Delete removes only that one.
    uint64_t device, inode;
    int64_t size, modification_time_ns;
};
static_assert(sizeof(tag_list_damaged_data) == 360);

// Whether the tag at `tag_index` belongs in the list.
typedef bool (*tag_list_filter_proc)(int32_t tag_index, void *context);

intptr_t tag_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item_id, void *parameter);

// The list procedures: by full file name, case-blind; by date, newest first;
// a tag answers to the typed text when its full file name starts with it,
// compared loosely; the row drawer.
int32_t tag_sort_by_name_proc(const void *a, int16_t length_a, const void *b, int16_t length_b);
int32_t tag_sort_by_date_proc(const void *a, int16_t length_a, const void *b, int16_t length_b);
bool tag_match_proc(const void *data, int16_t length, const char *typed_text);
void tag_list_draw_proc(bitmap_data *destination, const rectangle2d *row_bounds, const rectangle2d *clip,
                        const void *data, int16_t length, int16_t font_id, uint16_t flags);

// A file name (UTF-8, as the folders hold it) in the bytes the game's fonts
// draw: ASCII as it is, a Latin-1 letter the fonts have as its byte, and
// every other character (or byte that is no UTF-8) as one '?', so that no
// name is drawn as other letters than its own.
void file_name_for_fonts(const char *name, char *text, size_t size);

// Adds a row for every tag of `group` that `filter` accepts (every tag
// without one), enabled or not as asked, then selects row 0 when the list
// has rows.  Nothing when the index buffer cannot be allocated.
void append_tags_to_tag_list(dialog_data *dialog, int16_t item_id, tag group, tag_list_filter_proc filter,
                             void *filter_context, bool enabled);
// TAG_LIST_SORT_BY_DATE sorts by date, anything else by name, from the next
// insertion or sort on: the rows are not reordered now.
void set_tag_list_sort_order(dialog_data *dialog, int16_t item_id, int32_t order);
// The tag index of the first selected row, -1 when none or when it is a damaged file's.
int32_t get_tag_list_selected_header(const dialog_data *dialog, int16_t item_id);
// Adds a damaged file's row (enabled), sorted as the list sorts.
void add_damaged_file_to_tag_list(dialog_data *dialog, int16_t item_id, const tag_list_damaged_data *row);
// The first selected row when it is a damaged file's: true and `*row` filled.
bool get_tag_list_selected_damaged_file(const dialog_data *dialog, int16_t item_id, tag_list_damaged_data *row);

// ---- names: one check for every dialog that names a film or saved game -------------------

// Whether a typed name may be pressed OK on: it has a graphic character, does
// not start with '.', and differs from `name_to_differ_from` (when given).
bool tag_name_may_be_accepted(const char *name, const char *name_to_differ_from);
// Whether a name can be a film or saved game's file: at most 31 characters,
// no '/', '\\' or control character, neither "." nor ".." in it.
bool tag_name_is_safe(const char *name);
// Why OK cannot be pressed on a typed name, in words for the player (a
// static text), or null when it can: the name must pass both checks above,
// and hold only plain ASCII (the fonts draw no other letters).
const char *tag_name_refusal(const char *name, const char *name_to_differ_from);
// Why a film or saved game of `group` cannot take `name` in its folder, in
// words for the player, or null: a damaged file the store refused holds that
// very name (nothing is made over it), or, when `renamed` is not null,
// another file of the group has it (a rename never replaces a file).
const char *player_file_name_refusal(tag group, const char *name, const char *renamed);
