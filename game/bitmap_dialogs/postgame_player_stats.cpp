// The player statistics of the game just played.

#include "bitmap_dialogs/postgame_player_stats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bitmap_dialogs/carnage_stats_list_control.h"
#include "bitmap_dialogs/list_control.h"
#include "bitmap_drawing.h"
#include "bitmap_text.h"
#include "cseries/cstrings.h"
#include "cseries/log.h"
#include "game_records.h"
#include "game_time.h"
#include "interface_definitions.h"
#include "players.h"
#include "scoring.h"
#include "statistics.h"
#include "shapes.h"
#include "vesk/string_lists.h"

// Layout constants in pixels unless named otherwise; the name and text flags differ only in that
// names are not centred horizontally.
enum
{
    _player_stats_font = 0,
    STATS_TEXT_FLAGS = _draw_string_center_horizontal_flag | _draw_string_center_vertical_flag | _draw_string_shadow_flag,
    STATS_NAME_FLAGS = _draw_string_center_vertical_flag | _draw_string_shadow_flag,
    MEMBER_NAME_INDENT = 10,
    FLAG_RALLY_NAME_INDENT = 20,
    // Extra name width a team member gets in the flag scorings (3 and 4), taking the room its
    // zero-width score cell gives up.
    FLAG_RALLY_NAME_EXTENSION = 90,
    MINIMUM_NAME_WIDTH = 38,
    PLAYER_ITEM_WIDTH_MARGIN = 15,
    STATS_TEXT_SIZE = 64,
    // Divides a tick count into minutes in format_player_stats_time; the remainder is then turned
    // into seconds with TICKS_PER_SECOND.
    STATS_TICKS_PER_MINUTE = 1800,
    NUMBERED_FLAG_POSITIONS = 9,
    ROW_BAND_INSET = 2,
};

static const fixed_fraction ROW_BAND_TRANSPARENCY = 32768;

// Indexed by scoring: which columns each scoring shows, read only through
// get_player_stats_column_flags.
static const uint16_t player_stats_column_flags[NUMBER_OF_SCORINGS_WITH_COLUMNS] = {
    0xF3, 0x7F, 0x7F, 0xF7, 0xF7, 0xF3, 0xF3, 0xF7, 0xF7, 0xF3, 0x73, 0xF3, 0xF3, 0xF3, 0xF3, 0xF3,
};
static const int16_t player_stats_score_widths[NUMBER_OF_SCORINGS_WITH_COLUMNS] = {
    50, 13, 13, 90, 90, 13, 13, 25, 25, 50, 25, 25, 25, 13, 50, 50,
};

// Column widths shared by the row builder, which sets them, and lay_out_player_stats_row, which
// reads them, so rows must be built before any row or header is drawn.
static struct player_stats_globals
{
    player_stats_widths widths;
} player_stats_globals;

// A scoring outside the table falls back to 0x73 rather than reading past the array.
uint16_t get_player_stats_column_flags(int16_t scoring)
{
    return scoring >= 0 && scoring < NUMBER_OF_SCORINGS_WITH_COLUMNS ? player_stats_column_flags[scoring] : 0x73;
}

// Out-of-range scorings get width 0, so their score cell takes only the gap.
int16_t get_player_stats_score_width(int16_t scoring)
{
    return scoring >= 0 && scoring < NUMBER_OF_SCORINGS_WITH_COLUMNS ? player_stats_score_widths[scoring] : 0;
}

const player_stats_widths *get_player_stats_widths(void) { return &player_stats_globals.widths; }

static const team_data *team_or_null(int32_t index)
{
    return index >= 0 && index < get_team_count() ? get_team_data(index) : nullptr;
}
static const player_data *captain_of(const team_data *team)
{
    return team ? player_or_null(team->captain_player_index) : nullptr;
}

// Entries of the player stats string list: 0 to 6 are the header texts of the name and six value
// columns, 7 the time format and 8 to 12 score headers or marks.
static const char *stats_string(int32_t row)
{
    return get_string_from_list(string_list_tag_to_string_index(PLAYER_STATS_STRING_LIST_TAG), row);
}

// Writes minutes and seconds; for example 5430 ticks gives minute 3 (5430 / 1800) with the 30
// leftover ticks turned into seconds.
void format_player_stats_time(int32_t ticks, char *buffer, int32_t size)
{
    buffer[0] = 0;
    // Negative tick counts leave the buffer empty, so an unset time shows as a blank cell.
    if (ticks < 0) return;
    const char *format = stats_string(7);
    // Falls back to a built-in format when the string list's entry is empty.
    if (!*format) format = "%d:%02d";
    format_checked_line(buffer, size, format, "dd", (int)(ticks / STATS_TICKS_PER_MINUTE),
                        (int)((ticks % STATS_TICKS_PER_MINUTE) / TICKS_PER_SECOND));
}

static const team_data *team_of_row(const statistics_parameters *row)
{
    const team_ranking_data *ranking = get_team_ranking(row->team_ranking_index);
    return ranking ? team_or_null(ranking->team_index) : nullptr;
}

// The time texts show only on a team's row or on the row of a player alone.
static void time_texts(const statistics_parameters *row, char *captured, char *held)
{
    // Both buffers must hold STATS_TEXT_SIZE bytes; member rows leave them empty.
    captured[0] = held[0] = 0;
    if (!row->is_team_ranking && row->player_is_part_of_a_team) return;
    const team_data *team = team_of_row(row);
    if (!team) return;
    format_player_stats_time(team->game_time_at_last_capture, captured, STATS_TEXT_SIZE);
    format_player_stats_time(team->game_time_of_possession, held, STATS_TEXT_SIZE);
}

// Grows each value column to fit this row's text, formatted exactly as lay_out_player_stats_row
// formats it, so the measured width matches what is drawn.
static void widen_for_row(const statistics_parameters *row)
{
    player_stats_widths *w = &player_stats_globals.widths;
    char captured[STATS_TEXT_SIZE], held[STATS_TEXT_SIZE], text[STATS_TEXT_SIZE];
    time_texts(row, captured, held);
    widen_carnage_stats_column(&w->captured_time, captured);
    widen_carnage_stats_column(&w->held_time, held);
    snprintf(text, sizeof(text), "%d", (int)row->player_ranking.extant_unit_count);
    widen_carnage_stats_column(&w->survivors, text);
    snprintf(text, sizeof(text), "%d", (int)row->player_ranking.total_kill_count);
    widen_carnage_stats_column(&w->kills, text);
    widen_carnage_stats_column(&w->damage, format_damage_string(row->player_ranking.total_damage, text, sizeof(text)));
    snprintf(text, sizeof(text), "%d", (int)row->player_ranking.casualty_count);
    widen_carnage_stats_column(&w->casualties, text);
}

// Every side that played has its row, people and computers alike: the graphs
// and the statistics file count the computer's side, and a table without it
// would show a battle with one army.
static bool player_is_listed(const player_data *player, const player_ranking_data *ranking)
{
    // Observers are dropped, and so is any ranking whose player later rejoined under another
    // index: that earlier stay is folded into the later row instead.
    return player && !(player->flags & (1u << _player_is_observer_bit)) && ranking->rejoined_as_player_index == NONE;
}

// Counts rankings by probing from index 0 until a lookup returns null, then reads them as one
// array starting at entry 0.
void get_player_stats_source(player_stats_source *source)
{
    memset(source, 0, sizeof(*source));
    source->team_rankings = get_team_ranking(0);
    while (get_team_ranking(source->team_ranking_count)) ++source->team_ranking_count;
    source->player_rankings = get_player_ranking(0);
    while (get_player_ranking(source->player_ranking_count)) ++source->player_ranking_count;
    source->player_count = get_player_count();
    source->players = source->player_count > 0 ? get_player_data(0) : nullptr;
    source->team_count = get_team_count();
    source->teams = source->team_count > 0 ? get_team_data(0) : nullptr;
    // Set when the game ends without ranking anyone, which switches the builder to team-number
    // order.
    source->unranked = game_end_ranks_nobody();
}

// Bounds-checks the index, so a ranking pointing at NONE or a stale player gives null instead of
// reading outside the array.
static const player_data *source_player(const player_stats_source *source, int32_t index)
{
    return index >= 0 && index < source->player_count ? &source->players[index] : nullptr;
}

// Fills rows in display order (each team's row, if it has one, then its listed players), returns
// how many were written, never more than maximum, and sets every shared column width.
int32_t build_player_stats_rows_from(const player_stats_source *source, int16_t scoring, int32_t item_width,
                                     statistics_parameters *rows, int32_t maximum)
{
    player_stats_widths *w = &player_stats_globals.widths;
    // Each value column starts at the width of its header text, so a column is never narrower than
    // its title.
    w->captured_time = carnage_stats_text_width(stats_string(1));
    w->held_time = carnage_stats_text_width(stats_string(2));
    w->survivors = carnage_stats_text_width(stats_string(3));
    w->kills = carnage_stats_text_width(stats_string(4));
    w->damage = carnage_stats_text_width(stats_string(5));
    w->casualties = carnage_stats_text_width(stats_string(6));

    // A game that ranks nobody lists its teams in their own order: the order
    // of the moment would read as places.
    std::vector<int32_t> order((size_t)(source->team_ranking_count > 0 ? source->team_ranking_count : 0));
    for (size_t i = 0; i < order.size(); ++i) order[i] = (int32_t)i;
    // Stable sort keeps teams with equal indices in ranking order.
    if (source->unranked)
        std::stable_sort(order.begin(), order.end(), [source](int32_t a, int32_t b) {
            return source->team_rankings[a].team_index < source->team_rankings[b].team_index;
        });
    int32_t count = 0;
    for (const int32_t place : order)
    {
        const team_ranking_data *team = &source->team_rankings[place];
        // Counts every ranking whose player started on this team, whether listed or not; one
        // member means the player is shown alone without a team row.
        int32_t members = 0;
        for (int32_t rank = 0; rank < source->player_ranking_count; ++rank)
        {
            const player_data *player = source_player(source, source->player_rankings[rank].player_index);
            members += player && player->original_team_index == team->team_index;
        }
        // Teams with no players are skipped entirely.
        if (members == 0) continue;
        // A team row is written only for two or more members and only while room remains.
        if (members >= 2 && count < maximum)
        {
            statistics_parameters *row = &rows[count++];
            memset(row, 0, sizeof(*row));
            const team_data *team_record =
                team->team_index >= 0 && team->team_index < source->team_count ? &source->teams[team->team_index] : nullptr;
            // The team row names the captain as its player, or NONE when the team index has no
            // team record.
            row->player_ranking.player_index = team_record ? team_record->captain_player_index : (int16_t)NONE;
            row->player_ranking.rejoined_as_player_index = NONE;
            row->player_ranking.casualty_count = team->casualty_count;
            row->player_ranking.casualty_cost = team->casualty_cost;
            row->player_ranking.extant_unit_count = team->extant_unit_count;
            row->player_ranking.extant_cost = team->extant_cost;
            row->player_ranking.uncontrollable_count = team->uncontrollable_count;
            row->player_ranking.total_kill_count = team->total_kill_count;
            row->player_ranking.total_damage = team->total_damage;
            row->player_ranking.total_damage_taken = team->total_damage_taken;
            row->team_ranking_index = (int16_t)place;
            row->is_team_ranking = true;
            row->player_is_part_of_a_team = true;
            widen_for_row(row);
        }
        for (int32_t rank = 0; rank < source->player_ranking_count; ++rank)
        {
            const player_ranking_data *ranking = &source->player_rankings[rank];
            const player_data *player = source_player(source, ranking->player_index);
            if (!player || player->original_team_index != team->team_index || !player_is_listed(player, ranking))
                continue;
            // Once the rows are full, the rest of this team's players are dropped; later teams
            // still run, but each stops at the same check.
            if (count >= maximum) break;
            statistics_parameters *row = &rows[count++];
            memset(row, 0, sizeof(*row));
            // The row starts from this stay's ranking; survivor counts and costs come from this
            // stay alone, while losses, kills and damage add in every earlier stay.
            row->player_ranking = *ranking;
            // A player who left and came back has a ranking for each stay.
            for (int32_t other = 0; other < source->player_ranking_count; ++other)
            {
                const player_ranking_data *earlier = &source->player_rankings[other];
                // Earlier stays are the rankings whose rejoined_as_player_index names this
                // ranking's player.
                if (other == rank || earlier->rejoined_as_player_index != ranking->player_index) continue;
                row->player_ranking.casualty_count += earlier->casualty_count;
                row->player_ranking.casualty_cost += earlier->casualty_cost;
                row->player_ranking.total_kill_count += earlier->total_kill_count;
                row->player_ranking.total_damage += earlier->total_damage;
                row->player_ranking.total_damage_taken += earlier->total_damage_taken;
            }
            row->team_ranking_index = (int16_t)place;
            row->is_team_ranking = false;
            // A player who is the only member of its team is drawn as a player alone, with its own
            // score and time cells.
            row->player_is_part_of_a_team = members >= 2;
            widen_for_row(row);
        }
    }

    const uint16_t columns = get_player_stats_column_flags(scoring);
    int16_t *column_widths[] = {&w->captured_time, &w->held_time, &w->survivors,
                                &w->kills,         &w->damage,    &w->casualties};
    // Every measured width gets the gap added once here; the name budget below subtracts the gap
    // again per shown column.
    for (int16_t *width : column_widths) *width = (int16_t)(*width + PLAYER_STATS_COLUMN_GAP);
    // The name takes what remains of the item width; for example item width 400 with only the
    // score column of scoring 0 shown leaves 400 - 15 - (50 + gap).
    int32_t name = item_width - PLAYER_ITEM_WIDTH_MARGIN;
    if (columns & _player_stats_score_column) name -= get_player_stats_score_width(scoring) + PLAYER_STATS_COLUMN_GAP;
    const uint16_t bits[] = {_player_stats_captured_time_column, _player_stats_held_time_column,
                             _player_stats_survivors_column,     _player_stats_kills_column,
                             _player_stats_damage_column,        _player_stats_casualties_column};
    for (int32_t i = 0; i < 6; ++i)
        if (columns & bits[i]) name -= *column_widths[i] + PLAYER_STATS_COLUMN_GAP;
    // Clamped to at least 38 so names stay readable when the columns fill the item, and to the
    // int16 range.
    w->name = (int16_t)(name < MINIMUM_NAME_WIDTH ? MINIMUM_NAME_WIDTH : name > INT16_MAX ? INT16_MAX : name);
    return count;
}

// Builds from the live game records; build_player_stats_rows_from takes a filled source directly.
int32_t build_player_stats_rows(int16_t scoring, int32_t item_width, statistics_parameters *rows, int32_t maximum)
{
    player_stats_source source;
    get_player_stats_source(&source);
    return build_player_stats_rows_from(&source, scoring, item_width, rows, maximum);
}

// The score cell of a row (empty for a team's member).
static void score_text(int16_t scoring, const statistics_parameters *row, char *text)
{
    text[0] = 0;
    if (!row->is_team_ranking && row->player_is_part_of_a_team) return;
    const team_ranking_data *ranking = get_team_ranking(row->team_ranking_index);
    const team_data *team = ranking ? team_or_null(ranking->team_index) : nullptr;
    // With no ranking behind the row the cell stays empty.
    if (!ranking) return;
    // A level its script decides keeps no score of its own: the column tells
    // when each team beaten to its last unit went out.
    if (game_is_decided_by_its_script())
    {
        // NONE means the team never went out, leaving the cell empty.
        const int32_t out_at = get_team_time_out_of_game(ranking->team_index);
        if (out_at != NONE) format_player_stats_time(out_at, text, STATS_TEXT_SIZE);
        return;
    }
    switch (scoring)
    {
    case 0: format_damage_string(ranking->total_damage, text, STATS_TEXT_SIZE); break;
    case 1:
    case 2:
    case 5:
    case 6:
        // Only a nonzero score shows, as string-list entry 11, never as a number.
        if (ranking->score != 0) strlcpy(text, stats_string(11), STATS_TEXT_SIZE);
        break;
    case 3:
    case 4:
        // One position per numbered flag: digit k when bit k is set, a space otherwise, so flags 0
        // and 2 captured give "0 2" followed by six spaces.
        for (int32_t k = 0; k < NUMBERED_FLAG_POSITIONS; ++k)
            text[k] = team && (team->numbered_flags_captured_flags & (1u << k)) ? (char)('0' + k) : ' ';
        text[NUMBERED_FLAG_POSITIONS] = 0;
        break;
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
        if (ranking->score != 0) snprintf(text, STATS_TEXT_SIZE, "%d", (int)ranking->score);
        break;
    case 9:
    case 14:
    // These scorings hold a tick count in the score, shown as minutes and seconds.
    case 15: format_player_stats_time(ranking->score, text, STATS_TEXT_SIZE); break;
    default: break;
    }
}

// Header for the score column; scorings not listed get no title.
static const char *score_header(int16_t scoring)
{
    if (game_is_decided_by_its_script()) return "Out at";
    switch (scoring)
    {
    // Most Damage scores the damage dealt, which its own column shows beside:
    // the score column is titled as a score, not as a second "Damage".
    case 0: return *stats_string(12) ? stats_string(12) : "Score";
    case 3: return stats_string(10);
    case 4: return stats_string(9);
    case 9:
    case 14:
    case 15: return stats_string(8);
    default: return "";
    }
}

// Walks the shown columns left to right and hands each cell's bounds and text to cell; a null row
// lays out the header texts instead of values.
void lay_out_player_stats_row(int16_t scoring, const statistics_parameters *row, const rectangle2d *bounds,
                              const rectangle2d *clip, player_stats_cell_procedure cell, void *context)
{
    const player_stats_widths *w = &player_stats_globals.widths;
    const uint16_t columns = get_player_stats_column_flags(scoring);
    // A member row is a player drawn under its team's row; it gets no time texts, no score text
    // and an indented name.
    const bool member = row && !row->is_team_ranking && row->player_is_part_of_a_team;
    const bool flag_scoring = scoring == 3 || scoring == 4;
    char captured[STATS_TEXT_SIZE] = "", held[STATS_TEXT_SIZE] = "";
    if (row) time_texts(row, captured, held);
    const player_data *player = row ? player_or_null(row->player_ranking.player_index) : nullptr;

    // x advances by width plus gap for every shown column, drawn or not, keeping later columns
    // aligned across rows.
    int32_t x = bounds->left;
    for (int32_t c = 0; c < NUMBER_OF_PLAYER_STATS_COLUMNS; ++c)
    {
        const uint16_t bit = (uint16_t)(1u << c);
        if (!(columns & bit)) continue;
        int32_t width = 0, indent = 0;
        char text[STATS_TEXT_SIZE] = "";
        uint32_t flags = STATS_TEXT_FLAGS;
        switch (bit)
        {
        case _player_stats_score_column:
            width = get_player_stats_score_width(scoring);
            if (row) score_text(scoring, row, text);
            else strlcpy(text, score_header(scoring), sizeof(text));
            // A member's empty score cell in the flag scorings takes only the gap;
            // its name cell reaches further right, so the later columns stay in line.
            if (member && flag_scoring) width = 0;
            break;
        case _player_stats_name_column:
            width = w->name;
            flags = STATS_NAME_FLAGS;
            if (member)
            {
                // Flag scorings indent members further and widen their name by the width their
                // score cell gave up.
                indent = flag_scoring ? FLAG_RALLY_NAME_INDENT : MEMBER_NAME_INDENT;
                if (flag_scoring) width += FLAG_RALLY_NAME_EXTENSION;
            }
            if (!row) strlcpy(text, stats_string(0), sizeof(text));
            else if (row->is_team_ranking)
            {
                // A team row is named after its captain's team name.
                if (const player_data *captain = captain_of(team_of_row(row))) strlcpy(text, captain->appearance.team_name, sizeof(text));
                // A team without a name of its own is named by its number, as the report names it.
                const team_ranking_data *ranking = get_team_ranking(row->team_ranking_index);
                // Team numbers are shown counting from 1.
                if (!text[0] && ranking) snprintf(text, sizeof(text), "Team %d", ranking->team_index + 1);
            }
            else if (player)
                strlcpy(text, player->appearance.name, sizeof(text));
            break;
        case _player_stats_captured_time_column:
            width = w->captured_time;
            strlcpy(text, row ? captured : stats_string(1), sizeof(text));
            break;
        case _player_stats_held_time_column:
            width = w->held_time;
            strlcpy(text, row ? held : stats_string(2), sizeof(text));
            break;
        case _player_stats_survivors_column:
            width = w->survivors;
            if (row) snprintf(text, sizeof(text), "%d", (int)row->player_ranking.extant_unit_count);
            else strlcpy(text, stats_string(3), sizeof(text));
            break;
        case _player_stats_kills_column:
            width = w->kills;
            if (row) snprintf(text, sizeof(text), "%d", (int)row->player_ranking.total_kill_count);
            else strlcpy(text, stats_string(4), sizeof(text));
            break;
        case _player_stats_damage_column:
            width = w->damage;
            if (row) format_damage_string(row->player_ranking.total_damage, text, sizeof(text));
            else strlcpy(text, stats_string(5), sizeof(text));
            break;
        default:
            width = w->casualties;
            if (row) snprintf(text, sizeof(text), "%d", (int)row->player_ranking.casualty_count);
            else strlcpy(text, stats_string(6), sizeof(text));
            break;
        }
        int32_t right = x + width;
        // Cells are cut at the clip's right edge; a cell whose indent reaches past its right edge,
        // or whose width is zero, is not passed to cell.
        if (clip && right > clip->right) right = clip->right;
        const int32_t left = x + indent;
        if (width > 0 && left < right)
        {
            const rectangle2d cell_bounds = {bounds->top, (int16_t)left, bounds->bottom, (int16_t)right};
            cell(context, (int16_t)bit, &cell_bounds, text, flags);
        }
        x += width + PLAYER_STATS_COLUMN_GAP;
    }
}

struct stats_drawing
{
    bitmap_data *bitmap;
    const rectangle2d *clip;
};

// Cell procedure for drawing: draws nothing when the interface font is missing or the text is
// empty.
static void draw_stats_cell(void *context, int16_t, const rectangle2d *bounds, const char *text, uint32_t flags)
{
    const stats_drawing *drawing = (const stats_drawing *)context;
    const int32_t font = get_interface_font_index(_player_stats_font);
    if (font == NONE || !*text) return;
    draw_string(drawing->bitmap, nullptr, bounds, drawing->clip, font, 0, &rgb_white, text, flags, 0);
}

void draw_player_rankings_proc(bitmap_data *destination, const rectangle2d *row_bounds, const rectangle2d *clip,
                               const void *data, int16_t length, int16_t, uint16_t)
{
    // Rejects list entries of any other size than one statistics row.
    if (!data || length != (int16_t)sizeof(statistics_parameters)) return;
    statistics_parameters row;
    memcpy(&row, data, sizeof(row));
    // Grey by default; team rows take the captain's primary colour, members their secondary,
    // players alone their primary.
    const rgb_color *band = &rgb_neutral_grey;
    if (row.is_team_ranking)
    {
        if (const player_data *captain = captain_of(team_of_row(&row))) band = &captain->appearance.primary_color;
    }
    else if (const player_data *player = player_or_null(row.player_ranking.player_index))
        band = row.player_is_part_of_a_team ? &player->appearance.secondary_color : &player->appearance.primary_color;
    // The band is inset 2 pixels at top and bottom so adjacent rows' bands stay apart.
    rectangle2d inset = *row_bounds;
    inset.top = (int16_t)(inset.top + ROW_BAND_INSET);
    inset.bottom = (int16_t)(inset.bottom - ROW_BAND_INSET);
    fill_rectangle_clipped(destination, band, &inset, clip, ROW_BAND_TRANSPARENCY,
                           get_transparency_table(_transparency_normal));
    stats_drawing drawing = {destination, clip};
    lay_out_player_stats_row(game_->scoring, &row, row_bounds, clip, draw_stats_cell, &drawing);
}

void draw_player_stats_header(bitmap_data *destination, const rectangle2d *bounds)
{
    stats_drawing drawing = {destination, bounds};
    // The header uses its own bounds as the clip.
    lay_out_player_stats_row(game_->scoring, nullptr, bounds, bounds, draw_stats_cell, &drawing);
}

void rebuild_postgame_player_stats_list(dialog_data *dialog, int16_t item_id)
{
    rectangle2d bounds;
    get_dialog_item_bounds(dialog, item_id, &bounds);
    bitmap_empty_list(dialog, item_id);
    bitmap_set_list_draw_proc(dialog, item_id, draw_player_rankings_proc);
    // Room for one row per player plus one per team, the most the builder can write.
    statistics_parameters rows[MAXIMUM_PLAYERS_PER_GAME + MAXIMUM_TEAMS_PER_GAME];
    const int32_t count = build_player_stats_rows(game_->scoring, bounds.right - bounds.left, rows,
                                                  (int32_t)(sizeof(rows) / sizeof(rows[0])));
    for (int32_t i = 0; i < count; ++i)
        bitmap_add_data_to_list(dialog, item_id, &rows[i], (int16_t)sizeof(rows[i]), PLAYER_STATS_LINE_HEIGHT, true);
}
