// Lists of tags of one group.

#include "bitmap_dialogs/tag_list_control.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitmap_dialogs/bitmap_controls.h"
#include "bitmap_dialogs/list_control.h"
#include "bitmap_drawing.h"
#include "bitmap_text.h"
#include "cseries/cstrings.h"
#include "cseries/log.h"
#include "tag_files/tag_files.h"
#include "vesk/string_lists.h"

static bool is_tag_list(const dialog_data *dialog, int16_t item_id)
{
    // Finds the item only if it is a control of this kind; the public calls below do nothing for
    // an item that fails this check.
    const control_data *item = find_control_of_type(dialog, item_id, tag_list_control_def_proc);
    if (!item) return false;
    return VASSERT(item->handler == tag_list_control_def_proc && get_list_control_private_list(dialog, item_id),
                   "not a tag list");
}

// Rows are told apart by their byte length alone: a damaged file's row is exactly the size of
// tag_list_damaged_data, and any other length that is not tag_list_data is no tag row at all.
static bool is_damaged_row(int16_t length) { return length == (int16_t)sizeof(tag_list_damaged_data); }
static bool is_tag_row(int16_t length) { return length == (int16_t)sizeof(tag_list_data) || is_damaged_row(length); }

// The name a row is shown and sorted by: a damaged file's own name, else its tag's.
static const char *row_name(const void *data, int16_t length)
{
    if (is_damaged_row(length)) return ((const tag_list_damaged_data *)data)->file_name;
    return tag_file_full_filename_get(((const tag_list_data *)data)->tag_index);
}

int32_t tag_sort_by_name_proc(const void *a, int16_t length_a, const void *b, int16_t length_b)
{
    // A row of any other length compares equal to everything, so it keeps no defined place in the
    // order.
    if (!is_tag_row(length_a) || !is_tag_row(length_b)) return 0;
    return csstrcmp(row_name(a, length_a), row_name(b, length_b));
}

int32_t tag_sort_by_date_proc(const void *a, int16_t length_a, const void *b, int16_t length_b)
{
    if (!is_tag_row(length_a) || !is_tag_row(length_b)) return 0;
    // Newest first.
    const int32_t time_a = ((const tag_list_data *)a)->last_modification_time;
    const int32_t time_b = ((const tag_list_data *)b)->last_modification_time;
    // The sign trick gives -1, 0 or 1: with time_a 100 and time_b 200 it returns 1, so a sorts
    // after b.
    return (time_b > time_a) - (time_b < time_a);
}

bool tag_match_proc(const void *data, int16_t length, const char *typed_text)
{
    // A null typed text matches no row; the match is a fuzzy prefix test on the shown name.
    if (!is_tag_row(length) || !typed_text) return false;
    return string_starts_with_fuzzy(row_name(data, length), typed_text);
}

void file_name_for_fonts(const char *name, char *text, size_t size)
{
    // Without room for even the terminator nothing is written.
    if (!text || size == 0) return;
    size_t used = 0;
    // One byte is always kept for the terminator, so a long name is cut at size - 1 output
    // characters.
    for (const unsigned char *c = (const unsigned char *)(name ? name : ""); *c && used + 1 < size;)
    {
        // One UTF-8 character: its code and its length, 0 when the bytes are none.
        uint32_t code = *c;
        int32_t length = 1;
        if (*c >= 0x80)
        {
            // The lead byte gives the length: C2–DF two, E0–EF three, F0–F4 four; a stray
            // continuation byte, C0, C1 or F5–FF gives 0.
            length = *c >= 0xC2 && *c <= 0xDF ? 2 : *c >= 0xE0 && *c <= 0xEF ? 3 : *c >= 0xF0 && *c <= 0xF4 ? 4 : 0;
            // Keeps the lead byte's payload bits; for "é" (C3 A9), C3 & (0x7F >> 2) is 3, then (3
            // << 6) | 0x29 gives 0xE9.
            code = length ? *c & (0x7F >> length) : 0;
            for (int32_t i = 1; i < length; ++i)
            {
                // A byte that is not 10xxxxxx ends the character as undecodable; a sequence cut
                // short by the string's end fails here on the terminator, so nothing past it is
                // read.
                if ((c[i] & 0xC0) != 0x80)
                {
                    length = 0;
                    break;
                }
                code = (code << 6) | (c[i] & 0x3F);
            }
        }
        // The fonts draw ASCII and the Latin-1 letters, less the four codes
        // they give other marks (the check mark, the bullet, the angle quotes).
        const bool drawn = code < 0x80 || (code >= 0xA0 && code <= 0xFF && code != 0xA5 && code != 0xC3 &&
                                           code != 0xDC && code != 0xDD);
        // Each source character, whatever its length, becomes exactly one output byte: its Latin-1
        // code, or '?' for anything the fonts cannot draw or any code above 0xFF.
        text[used++] = length && drawn ? (char)code : '?';
        // An undecodable byte is skipped alone, so the next byte is read afresh as a possible lead
        // byte.
        c += length ? length : 1;
    }
    text[used] = 0;
}

void tag_list_draw_proc(bitmap_data *destination, const rectangle2d *row_bounds, const rectangle2d *clip,
                        const void *data, int16_t length, int16_t font_id, uint16_t flags)
{
    if (!destination || !row_bounds || !data || !is_tag_row(length)) return;
    rgb_color color;
    // The background is drawn first and supplies the text colour for this row's flags.
    draw_list_row_background(destination, row_bounds, clip, flags, &color);
    char name[sizeof(tag_list_damaged_data::file_name)];
    file_name_for_fonts(row_name(data, length), name, sizeof(name));
    // Sixteen extra bytes leave room for the " (damaged)" suffix after a full-length name.
    char damaged[sizeof(name) + 16];
    if (is_damaged_row(length))
    {
        slprintf(damaged, sizeof(damaged), "%s (damaged)", name);
        draw_string(destination, nullptr, row_bounds, clip, font_id, -1, &color, damaged, 0, 0);
        return;
    }
    draw_string(destination, nullptr, row_bounds, clip, font_id, -1, &color, name, 0, 0);
}

intptr_t tag_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item_id, void *parameter)
{
    switch (verb)
    {
    // Creating the item is left to the list code; the draw, sort and match procedures are set only
    // once creation completes.
    case _control_new_verb: return new_list_keeping_its_selection(dialog, item_id, parameter);
    case _control_new_completion_verb:
        bitmap_set_list_draw_proc(dialog, item_id, tag_list_draw_proc);
        bitmap_set_list_sort_proc(dialog, item_id, tag_sort_by_name_proc);
        bitmap_set_list_match_proc(dialog, item_id, tag_match_proc);
        bitmap_set_list_flag(dialog, item_id,
                             _list_has_shaded_background_flag | _list_scrollbars_have_background_flag |
                                 _list_can_be_focused_flag,
                             true);
        // The list's own completion still runs after the tag procedures and flags are set.
        return list_control_def_proc(verb, dialog, item_id, parameter);
    default: return list_control_def_proc(verb, dialog, item_id, parameter);
    }
}

void append_tags_to_tag_list(dialog_data *dialog, int16_t item_id, tag group, tag_list_filter_proc filter,
                             void *filter_context, bool enabled)
{
    if (!is_tag_list(dialog, item_id)) return;
    tag_file_info description;
    tag_file_info_new(&description);
    description.group_tag = group;
    // A first pass with no buffer counts the group's tags; the second fills the array.
    const int32_t count = tag_file_enumerate(&description, nullptr, -1);
    if (count > 0)
    {
        int32_t *indexes = (int32_t *)malloc((size_t)count * sizeof(int32_t));
        if (!indexes) return;
        const int32_t found = tag_file_enumerate(&description, indexes, count);
        // Bounded by both counts, so a second pass that reports more tags than the first never
        // writes past the array.
        for (int32_t i = 0; i < found && i < count; ++i)
        {
            if (filter && !filter(indexes[i], filter_context)) continue;
            const int32_t date = get_tag_modification_date(indexes[i], nullptr);
            // A tag with no date (-1) is stored with 0.
            const tag_list_data row = {indexes[i], date == -1 ? 0 : date};
            bitmap_add_data_to_list(dialog, item_id, &row, (int16_t)sizeof(row), -1, enabled);
        }
        free(indexes);
    }
    // Selects the first row after every append, including rows added by earlier calls; when the
    // allocation fails, nothing is added and nothing is selected.
    if (bitmap_get_listbox_row_count(dialog, item_id) > 0) bitmap_select_list_item(dialog, item_id, 0);
}

void set_tag_list_sort_order(dialog_data *dialog, int16_t item_id, int32_t order)
{
    if (!is_tag_list(dialog, item_id)) return;
    // Any order other than TAG_LIST_SORT_BY_DATE sorts by name.
    bitmap_set_list_sort_proc(dialog, item_id,
                              order == TAG_LIST_SORT_BY_DATE ? tag_sort_by_date_proc : tag_sort_by_name_proc);
}

int32_t get_tag_list_selected_header(const dialog_data *dialog, int16_t item_id)
{
    if (!is_tag_list(dialog, item_id)) return NONE;
    const int16_t row = bitmap_get_listbox_value(dialog, item_id);
    if (row == NONE) return NONE;
    tag_list_data data;
    int16_t size = (int16_t)sizeof(data);
    // The size goes in as tag_list_data's and is read back: the result is NONE unless it stays
    // that of a tag row.
    bitmap_get_listbox_row_data(dialog, item_id, row, &data, &size);
    return size == (int16_t)sizeof(data) ? data.tag_index : NONE;
}

void add_damaged_file_to_tag_list(dialog_data *dialog, int16_t item_id, const tag_list_damaged_data *row)
{
    if (!row || !is_tag_list(dialog, item_id)) return;
    bitmap_add_data_to_list(dialog, item_id, row, (int16_t)sizeof(*row), -1, true);
}

bool get_tag_list_selected_damaged_file(const dialog_data *dialog, int16_t item_id, tag_list_damaged_data *row)
{
    if (!row || !is_tag_list(dialog, item_id)) return false;
    const int16_t selected = bitmap_get_listbox_value(dialog, item_id);
    if (selected == NONE) return false;
    int16_t size = (int16_t)sizeof(*row);
    bitmap_get_listbox_row_data(dialog, item_id, selected, row, &size);
    // True only when the selected row's data comes back at a damaged row's size.
    return is_damaged_row(size);
}

// ---- names ---------------------------------------------------------------------------------

// The fonts draw plain ASCII: a name with other bytes would show as other
// letters than the player typed, so none is made.
static bool plain_ascii(const char *name)
{
    for (const char *c = name; *c; ++c)
        if ((unsigned char)*c >= 0x80) return false;
    return true;
}

bool tag_name_may_be_accepted(const char *name, const char *name_to_differ_from)
{
    // A leading "." is refused here as well as in tag_name_is_safe.
    if (!name || name[0] == '.') return false;
    bool graphic = false;
    for (const char *c = name; *c; ++c)
        if (isgraph((unsigned char)*c)) graphic = true;
    // A name of only spaces or control characters has no graphic character and is refused, as is
    // any byte at or above 0x80.
    if (!graphic || !plain_ascii(name)) return false;
    // The comparison is case-sensitive: "Base" differs from "base".
    return !name_to_differ_from || strcmp(name, name_to_differ_from) != 0;
}

bool tag_name_is_safe(const char *name)
{
    // Length must be 1 to MAXIMUM_TAG_NAME_LENGTH characters.
    if (!name || !*name || strlen(name) > MAXIMUM_TAG_NAME_LENGTH) return false;
    // The store takes no name holding "..": one it would refuse is refused here, with the reason.
    if (strcmp(name, ".") == 0 || strstr(name, "..")) return false;
    for (const char *c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || iscntrl((unsigned char)*c)) return false;
    return true;
}

const char *tag_name_refusal(const char *name, const char *name_to_differ_from)
{
    // Returns null only when both checks pass; otherwise the first failing reason below, in this
    // order, is the one given.
    if (tag_name_may_be_accepted(name, name_to_differ_from) && tag_name_is_safe(name)) return nullptr;
    bool graphic = false, separator = false, control = false;
    for (const char *c = name ? name : ""; *c; ++c)
    {
        // Bytes at or above 0x80 count as graphic here, so a name of accented letters gets the
        // unaccented-letters message rather than "Type a name.".
        graphic = graphic || isgraph((unsigned char)*c) || (unsigned char)*c >= 0x80;
        separator = separator || *c == '/' || *c == '\\';
        control = control || iscntrl((unsigned char)*c);
    }
    if (!graphic) return translate_string("Type a name.");
    // The name is non-null here: a null name leaves graphic false and returns above.
    if (name[0] == '.') return translate_string("A name cannot begin with \".\".");
    if (separator) return translate_string("A name cannot hold \"/\" or \"\\\".");
    if (control) return translate_string("A name cannot hold a control character.");
    if (strlen(name) > MAXIMUM_TAG_NAME_LENGTH) return translate_string("A name has at most 31 characters.");
    if (strstr(name, "..")) return translate_string("A name cannot hold \"..\".");
    if (!plain_ascii(name)) return translate_string("A name can hold only unaccented letters, digits and signs.");
    // Reached when every rule holds but the name equals name_to_differ_from.
    return translate_string("Choose another name.");
}

const char *player_file_name_refusal(tag group, const char *name, const char *renamed)
{
    // Only recordings and saved games are checked; other groups and a null name are never refused.
    if (!name || (group != RECORDING_GROUP_TAG && group != SAVED_GAME_GROUP_TAG)) return nullptr;
    std::vector<tag_file_refused_file> refused((size_t)tag_files_refused_player_files(group, nullptr, 0));
    // The list is sized from a first counting call, then cut to the number the filling call
    // reports.
    refused.resize((size_t)tag_files_refused_player_files(group, refused.data(), (int32_t)refused.size()));
    for (const tag_file_refused_file &file : refused)
        if (strcmp(file.file_name, name) == 0)
            return group == SAVED_GAME_GROUP_TAG
                       ? translate_string("A damaged file has that name: delete it in Load Game first.")
                       : translate_string("A damaged file has that name: delete it in Films first.");
    // Keeping the name being renamed is not a clash; with no renamed name, other files of the same
    // name are not checked here.
    if (renamed && strcmp(name, renamed) != 0 && tag_file_find_by_name(group, name) != NONE)
        return group == SAVED_GAME_GROUP_TAG ? translate_string("Another saved game has that name: choose another.")
                                             : translate_string("Another film has that name: choose another.");
    return nullptr;
}
