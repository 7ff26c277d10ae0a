// The tag dialogs.

#include "bitmap_tag_interface.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "bitmap_dialogs/button_control.h"
#include "bitmap_dialogs/edittext_control.h"
#include "bitmap_dialogs/list_control.h"
#include "bitmap_dialogs/tag_list_control.h"
#include "cseries/cstrings.h"
#include "cseries/log.h"
#include "ingame_dialog_support.h"
#include "tag_files/tag_files.h"
#include "vesk/string_lists.h"

// ---- names ---------------------------------------------------------------------------------

int32_t find_tag_named(tag group, const char *name)
{
    // The store is asked twice: first with no buffer and -1 to learn how many tags the group
    // holds, then into a vector of exactly that size. Names are compared with strcmp, so case
    // counts and the first exact match is returned.
    tag_file_info filter;
    tag_file_info_new(&filter);
    filter.group_tag = group;
    // Every tag of the group, however many the player keeps.
    const int32_t count = tag_file_enumerate(&filter, nullptr, -1);
    // A group with no tags, or a failed count, gives NONE before anything is allocated.
    if (count <= 0) return NONE;
    std::vector<int32_t> indexes((size_t)count);
    const int32_t found = tag_file_enumerate(&filter, indexes.data(), count);
    // Bounded by both counts, so when the second enumeration reports more tags than the first,
    // only the slots the vector holds are read.
    for (int32_t i = 0; i < found && i < count; ++i)
        if (strcmp(tag_file_full_filename_get(indexes[(size_t)i]), name) == 0) return indexes[(size_t)i];
    return NONE;
}

// The prompt of `row` for the group, formatted with `name` when its
// conversions are one string; a prompt with other conversions is shown raw.
static void format_prompt(char *buffer, int32_t size, tag group, int16_t row, const char *file_name)
{
    // The name is turned into font bytes first, so the question shows '?' for any character the
    // fonts cannot draw.
    char name[256];
    file_name_for_fonts(file_name, name, sizeof(name)); // drawn by the fonts
    const int32_t list = string_list_tag_to_string_index(TAG_PROMPTS_STRING_LIST_TAG);
    // Without the prompts string list, the question shows just the name, so the player still sees
    // which file is meant.
    if (!VASSERT(list != NONE, "string_list_index != NONE"))
    {
        snprintf(buffer, (size_t)size, "%s", name);
        return;
    }
    // Saved games use the rows as given; every other group is shifted by
    // _tag_prompt_replace_other, so _tag_prompt_replace_save (0) reads row 2 and
    // _tag_prompt_delete_save (1) reads row 3, the _other rows.
    const int16_t group_row = group == SAVED_GAME_GROUP_TAG ? row : (int16_t)(row + _tag_prompt_replace_other);
    const char *format = get_string_from_list(list, group_row);
    // A row missing from the list gives an empty format rather than a null one.
    format_checked_line(buffer, size, format ? format : "", "s", name);
}

// ---- questions -------------------------------------------------------------------------------

// A yes/no question: item 3 shows the text, item 1 answers yes, 2 no.
static bool ask(file_tag subgroup, const char *text)
{
    // An absent question dialog counts as "no", so callers then neither replace nor delete.
    dialog_data *dialog = new_dialog_if_present(subgroup, "question", nullptr,
                                                _dialog_has_bevel_flag | _dialog_is_centered_flag);
    if (!dialog) return false;
    set_dialog_background_from(dialog, TAG_QUESTION_COLLECTION_TAG, 0);
    set_dialog_item_text(dialog, _tag_dialog_name_item, text);
    set_default_dialog_item(dialog, _tag_dialog_ok_item);
    set_dialog_cancel_item(dialog, _tag_dialog_cancel_item);
    // Only OK is yes; cancel, or any other item the run ends on, is no.
    const bool yes = run_dialog_until_ok_or_cancel(dialog, _tag_dialog_ok_item, _tag_dialog_cancel_item) ==
                     _tag_dialog_ok_item;
    if (dialog_is_open(dialog)) dispose_dialog(dialog);
    return yes;
}

bool unique_name_or_desires_replacement(tag group, const char *name)
{
    // A null name is refused, and a name that no tag of the group has passes without a question.
    if (!name) return false;
    if (find_tag_named(group, name) == NONE) return true;
    // The question is formatted into MAXIMUM_TAG_QUESTION_LENGTH + 1 bytes: the limit plus its
    // terminator.
    char prompt[MAXIMUM_TAG_QUESTION_LENGTH + 1];
    format_prompt(prompt, sizeof(prompt), group, _tag_prompt_replace_save, name);
    return ask(TAG_REPLACE_DIALOG_TAG, prompt);
}

bool sure_you_want_to_delete(int32_t tag_index, tag group)
{
    tag_file_info info;
    // An index the store has no information for is refused without asking. The question shows the
    // tag's name, not its full file name.
    if (!tag_file_info_get(tag_index, &info)) return false;
    return sure_you_want_to_delete_file(group, tag_file_name_get(tag_index));
}

bool sure_you_want_to_delete_file(tag group, const char *name)
{
    char prompt[256];
    // A null name is asked about as an empty one rather than passed on to the formatter.
    format_prompt(prompt, sizeof(prompt), group, _tag_prompt_delete_save, name ? name : "");
    return ask(TAG_DELETE_DIALOG_TAG, prompt);
}

// ---- the name dialog ---------------------------------------------------------------------------

struct name_dialog_state
{
    dialog_data *dialog;
    const char *name_to_differ_from;
    tag group;
    const char *renamed; // the name a rename starts from; null when naming a new tag
    // Starts at NONE, so the first row the player picks is copied into the name field.
    int32_t selected; // the list's selection last copied into the name
    // Compared by address in the pass: the reason item is rewritten only when a different text
    // comes back.
    const char *shown_refusal; // the reason item 6 shows ("" before any)
};

static void typed_name(const dialog_data *dialog, char *name, int32_t size)
{
    // Cleared first, so the caller reads an empty name when the edit item copies nothing.
    name[0] = 0;
    get_bitmap_dialog_edit_item_text(dialog, _tag_dialog_name_item, name, size);
}

// Every pass and action: a tag picked in the list gives its name; OK is
// enabled only for a name that may be accepted, and otherwise the reason
// item says why (a greyed button alone leaves the player guessing).
static bool name_dialog_pass(void *data, action_data *)
{
    auto *state = (name_dialog_state *)data;
    dialog_data *dialog = state->dialog;
    if (!dialog_is_open(dialog)) return false;
    if (dialog_has_item(dialog, _tag_dialog_list_item) &&
        get_bitmap_item_tag(dialog, _tag_dialog_list_item) == DIALOG_TAG_LIST_TAG)
    {
        const int32_t picked = get_tag_list_selected_header(dialog, _tag_dialog_list_item);
        // Copied only when the selection changes. A name the player types over a picked row is
        // then not put back on the next pass while that row stays selected.
        if (picked != NONE && picked != state->selected)
            set_bitmap_dialog_edit_item_text(dialog, _tag_dialog_name_item, tag_file_name_get(picked));
        // Stored even when NONE, so picking the same row again after the selection was lost copies
        // its name again.
        state->selected = picked;
    }
    char name[MAXIMUM_TAG_DIALOG_NAME_LENGTH + 1];
    typed_name(dialog, name, sizeof(name));
    // player_file_name_refusal is asked only when the name passes tag_name_refusal, so one reason
    // is shown at a time.
    const char *refusal = tag_name_refusal(name, state->name_to_differ_from);
    if (!refusal) refusal = player_file_name_refusal(state->group, name, state->renamed);
    const bool acceptable = refusal == nullptr;
    // enable_dialog_item is called only when OK's state has to change.
    if (bitmap_get_item_enabled(dialog, _tag_dialog_ok_item) != acceptable)
        enable_dialog_item(dialog, _tag_dialog_ok_item, acceptable);
    // A name that may be taken shows an empty reason, which also clears an earlier one.
    if (!refusal) refusal = "";
    if (refusal != state->shown_refusal) set_dialog_item_text(dialog, _tag_dialog_reason_item, refusal);
    state->shown_refusal = refusal;
    return false;
}

// OK or cancel; a loop that ended without an item counts as cancel, so it never spins.
static int16_t run_name_dialog(name_dialog_state *state)
{
    for (;;)
    {
        const int16_t item = custom_modal_dialog(state->dialog, state, name_dialog_pass);
        // NONE, or a dialog that is no longer open, is taken as cancel. Any other item (a list
        // click, say) runs the dialog again.
        if (item == NONE || !dialog_is_open(state->dialog)) return _tag_dialog_cancel_item;
        if (item == _tag_dialog_ok_item || item == _tag_dialog_cancel_item) return item;
    }
}

// The heading of a name dialog its caller gave none: what is being named,
// and whether it is new or renamed, so the box never opens without one.
static const char *default_name_prompt(tag group, bool renaming)
{
    // Films and saved games get their own headings and any other group a generic one, each passed
    // through translate_string.
    if (group == RECORDING_GROUP_TAG) return translate_string(renaming ? "Rename the film:" : "Save the film as:");
    if (group == SAVED_GAME_GROUP_TAG) return translate_string(renaming ? "Rename the saved game:" : "Save the game as:");
    return translate_string(renaming ? "Rename:" : "Name:");
}

static dialog_data *open_name_dialog(const char *prompt, tag group, const char *name, bool renaming)
{
    dialog_data *dialog = new_dialog_if_present(TAG_PUT_DIALOG_TAG, "tag name", nullptr,
                                                _dialog_has_bevel_flag | _dialog_is_centered_flag);
    if (!dialog) return nullptr;
    // Without an edit-text name item, the dialog is disposed and null returned, so both callers
    // give up (NONE or false) without showing it.
    if (!dialog_has_item(dialog, _tag_dialog_name_item) || get_bitmap_item_tag(dialog, _tag_dialog_name_item) != EDITTEXT_CONTROL_TAG)
    {
        log_message(__FILE__, __LINE__, "the tag name dialog lacks its name field: not shown");
        dispose_dialog(dialog);
        return nullptr;
    }
    set_dialog_background_from(dialog, TAG_PUT_COLLECTION_TAG, 0);
    // A null or empty prompt falls back to default_name_prompt.
    set_dialog_item_text(dialog, _tag_dialog_prompt_item, prompt && *prompt ? prompt : default_name_prompt(group, renaming));
    // The field's limit matches the MAXIMUM_TAG_DIALOG_NAME_LENGTH + 1 buffers that the callers
    // read the name into.
    set_bitmap_dialog_edit_item_maximum_length(dialog, _tag_dialog_name_item, MAXIMUM_TAG_DIALOG_NAME_LENGTH);
    set_bitmap_dialog_edit_item_text(dialog, _tag_dialog_name_item, name ? name : "");
    // The list is optional: a dialog without a tag list at item 4 is only a name field.
    if (dialog_has_item(dialog, _tag_dialog_list_item) &&
        get_bitmap_item_tag(dialog, _tag_dialog_list_item) == DIALOG_TAG_LIST_TAG)
    {
        append_tags_to_tag_list(dialog, _tag_dialog_list_item, group, nullptr, nullptr, true);
        // append_tags_to_tag_list selects row 0. Clearing that selection keeps the first pass from
        // replacing the default name with the first tag's name.
        bitmap_clear_selections(dialog, _tag_dialog_list_item);
        // A double-click on a row is reported as the OK item.
        bitmap_set_listbox_doubleclick_itemhit(dialog, _tag_dialog_list_item, _tag_dialog_ok_item);
    }
    set_default_dialog_item(dialog, _tag_dialog_ok_item);
    set_dialog_cancel_item(dialog, _tag_dialog_cancel_item);
    set_dialog_focus(dialog, _tag_dialog_name_item);
    return dialog;
}

// The name typed when OK was pressed, when it may name a tag of the group
// (unique, or its replacement agreed); false to ask again.
static bool accepted_name(dialog_data *dialog, tag group, const name_dialog_state &state, const char *unchanged,
                          char *name, int32_t size)
{
    typed_name(dialog, name, size);
    // Each check that fails returns false, and the dialog stays open for another try.
    if (!tag_name_may_be_accepted(name, state.name_to_differ_from)) return false;
    // An unsafe name is logged as well as refused.
    if (!tag_name_is_safe(name))
    {
        log_message(__FILE__, __LINE__, "the name \"%s\" cannot name a file (a path separator, a control character, "
                    "\".\" or \"..\"): refused", name);
        return false;
    }
    // An unchanged rename is accepted before the folder checks; bitmap_rename_tag then closes
    // without renaming.
    if (unchanged && strcmp(name, unchanged) == 0) return true;
    // The pass greyed OK for these, and said why; a click that came first is refused the same.
    if (tag_name_refusal(name, state.name_to_differ_from) || player_file_name_refusal(group, name, unchanged))
        return false;
    // Last, a name another tag of the group already has needs the player's yes to the replace
    // question. A no returns false and keeps the dialog open.
    return unique_name_or_desires_replacement(group, name);
}

int32_t bitmap_standard_put_tag(const char *prompt, tag group, const char *default_name, int16_t type,
                                const char *name_to_differ_from)
{
    dialog_data *dialog = open_name_dialog(prompt, group, default_name, false);
    if (!dialog) return NONE;
    // No row copied yet and no reason shown; a new tag has no name that it is renamed from.
    name_dialog_state state = {dialog, name_to_differ_from, group, nullptr, NONE, ""};
    int32_t result = NONE;
    char name[MAXIMUM_TAG_DIALOG_NAME_LENGTH + 1];
    // A refused name goes round again with the dialog still open. A made tag, or a failure to make
    // one, ends the loop, and cancel leaves NONE.
    while (run_name_dialog(&state) == _tag_dialog_ok_item)
    {
        if (!accepted_name(dialog, group, state, nullptr, name, sizeof(name))) continue;
        // The caller's `type` becomes the new tag's version; NONE here means the store could not
        // make it.
        result = tag_file_new(group, name, type);
        if (result == NONE) log_message(__FILE__, __LINE__, "the tag \"%s\" could not be made", name);
        break;
    }
    if (dialog_is_open(dialog)) dispose_dialog(dialog);
    return result;
}

bool bitmap_rename_tag(int32_t *tag_index, const char *prompt, tag group)
{
    // A null pointer or a NONE index is refused before any dialog opens.
    if (!tag_index || *tag_index == NONE) return false;
    char current[MAXIMUM_TAG_DIALOG_NAME_LENGTH + 1];
    // snprintf cuts the current name to MAXIMUM_TAG_DIALOG_NAME_LENGTH characters, the field's own
    // limit.
    snprintf(current, sizeof(current), "%s", tag_file_name_get(*tag_index));
    dialog_data *dialog = open_name_dialog(prompt, group, current, true);
    if (!dialog) return false;
    // The OK item is relabelled only when it is a button control.
    if (get_bitmap_item_tag(dialog, _tag_dialog_ok_item) == BUTTON_CONTROL_TAG)
        set_button_control_name(dialog, _tag_dialog_ok_item, translate_string("Rename"));
    // A rename has no extra name to differ from; `current` is the name it starts from and the one
    // accepted_name lets through unchanged.
    name_dialog_state state = {dialog, nullptr, group, current, NONE, ""};
    bool renamed = false;
    char name[MAXIMUM_TAG_DIALOG_NAME_LENGTH + 1];
    while (run_name_dialog(&state) == _tag_dialog_ok_item)
    {
        if (!accepted_name(dialog, group, state, current, name, sizeof(name))) continue;
        // Keeping the same name closes the dialog with renamed still false.
        if (strcmp(name, current) == 0) break;
        // A name another tag has is refused by the store: the other tag is
        // never lost to a rename.
        renamed = tag_file_name_set(tag_index, name);
        if (!renamed) log_message(__FILE__, __LINE__, "'%s' could not be renamed \"%s\"", current, name);
        break;
    }
    if (dialog_is_open(dialog)) dispose_dialog(dialog);
    return renamed;
}

// ---- picking -------------------------------------------------------------------------------------

struct get_filter
{
    tag_dialog_filter_proc filter;
    void *argument;
};

static bool passes_filter(int32_t tag_index, void *context)
{
    const auto *filter = (const get_filter *)context;
    // A null filter lets every tag of the group in.
    return !filter->filter || filter->filter(tag_index, filter->argument);
}

int32_t bitmap_standard_get_tag(const char *prompt, tag group, tag_dialog_filter_proc filter, void *filter_argument)
{
    dialog_data *dialog = new_dialog_if_present(TAG_GET_DIALOG_TAG, "tag choice", nullptr,
                                                _dialog_has_bevel_flag | _dialog_is_centered_flag);
    if (!dialog) return NONE;
    // Without a tag list at item 4 there is nothing to pick from, so the dialog is disposed and
    // NONE is returned.
    if (!dialog_has_item(dialog, _tag_dialog_list_item) ||
        get_bitmap_item_tag(dialog, _tag_dialog_list_item) != DIALOG_TAG_LIST_TAG)
    {
        log_message(__FILE__, __LINE__, "the tag choice dialog lacks its list: not shown");
        dispose_dialog(dialog);
        return NONE;
    }
    set_dialog_background_from(dialog, TAG_PUT_COLLECTION_TAG, 0);
    // In this dialog, item 3 holds the prompt, not a name.
    set_dialog_item_text(dialog, _tag_dialog_name_item, prompt ? prompt : "");
    get_filter context = {filter, filter_argument};
    append_tags_to_tag_list(dialog, _tag_dialog_list_item, group, passes_filter, &context, true);
    bitmap_set_listbox_doubleclick_itemhit(dialog, _tag_dialog_list_item, _tag_dialog_ok_item);
    set_default_dialog_item(dialog, _tag_dialog_ok_item);
    set_dialog_cancel_item(dialog, _tag_dialog_cancel_item);
    // The selection is read before the dialog is disposed. Cancel gives NONE, and OK with no tag
    // row selected gives the list's -1.
    const int32_t chosen =
        run_dialog_until_ok_or_cancel(dialog, _tag_dialog_ok_item, _tag_dialog_cancel_item) == _tag_dialog_ok_item
            ? get_tag_list_selected_header(dialog, _tag_dialog_list_item)
            : NONE;
    if (dialog_is_open(dialog)) dispose_dialog(dialog);
    return chosen;
}

// ---- the film dialogs' and films' procedures ---------------------------------------------------

static tag group_of(int32_t tag_index)
{
    tag_file_info info;
    // An index the store does not know gives NONE as the group; sure_you_want_to_delete then
    // refuses that index without asking.
    return tag_file_info_get(tag_index, &info) ? info.group_tag : (tag)NONE;
}

bool confirm_tag_deletion(int32_t tag_index) { return sure_you_want_to_delete(tag_index, group_of(tag_index)); }

bool rename_tag_from_dialog(int32_t *tag_index)
{
    if (!tag_index) return false;
    // The empty prompt makes the rename dialog use the default heading for the tag's group.
    return bitmap_rename_tag(tag_index, "", group_of(*tag_index));
}

int32_t save_tag_from_dialog(const char *prompt, tag group, const char *default_name, int16_t version,
                             const char *replaced_name)
{
    // `version` is the new tag's version, and `replaced_name` is a name the new tag may not have.
    return bitmap_standard_put_tag(prompt, group, default_name, version, replaced_name);
}
