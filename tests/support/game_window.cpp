/*
 * Runs the whole game in-process on a private X server for window tests. SetUp checks for the data
 * tool, the server and xdotool. start_program writes demo data and preferences into the scratch
 * directory, starts the frame-paced program and requires the main menu; tests then step the game
 * frame by frame. player sends real input through xdotool before running frames, and frozen_frame
 * draws one frame and can capture it. stop_program tears everything down and returns the log. The
 * static frame counter is reset at each start and advanced by every frame run or drawn.
 */
#include "support/game_window.h"
#include "action_queue_procedures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <SDL.h>

#include "cseries/log.h"
#include "cseries/tags.h"
#include "determinism_harness.h"
#include "frame_paced_program.h"
#include "game_hooks.h"
#include "game_records.h"
#include "game_states.h"
#include "game_time.h"
#include "hardware/OpenGL/gl_dispatch.h"
#include "input/input_controller_sdl.h"
#include "input/keyboard.h"
#include "screen.h"
#include "screen_preferences.h"
#include "screen_setup.h"
#include "image_files.h"
#include "screenshots.h"
#include "subsystems.h"
#include "support/demo_data.h"
#include "vesk.h"

// Shared by all fixtures; counts frames since the last start_program.
int32_t game_window_fixture::frame = 0;

void game_window_fixture::SetUp()
{
    if (!data_tool_built()) SKIP_OR_FAIL_UNDER_CI("the data tool is not built");
    std::string why;
    if (!server.start_for_opengl(&why, "1024x768x24")) SKIP_OR_FAIL_UNDER_CI("no X server: " + why);
    if (system("command -v xdotool >/dev/null") != 0) SKIP_OR_FAIL_UNDER_CI("no xdotool");
    // Data and the log are written with relative paths, so the scratch directory must already be
    // the working directory.
    ASSERT_TRUE(scratch.entered);
}

void game_window_fixture::write_game_data(const std::vector<test_tag> &extra_tags, const std::string &poweruser)
{
    // mkdir fails when the directory exists, so this can run only once per scratch directory.
    ASSERT_EQ(mkdir("tags", 0755), 0);
    ASSERT_EQ(mkdir("preferences", 0755), 0);
    ASSERT_TRUE(write_demo_data_set(data_tool_path(), extra_tags));
    // An empty poweruser string writes no file.
    ASSERT_TRUE(poweruser.empty() || write_whole_file("preferences/poweruser.txt", poweruser.data(), poweruser.size()));
}

bool choose_screen_device(tag rasterizer_id, int32_t width, int32_t height)
{
    int16_t device = NONE, mode = NONE;
    // Fails without preferences or when the rasterizer has no device and mode for this size;
    // preferences change only on success.
    if (!active_screen.prefs || !find_device_and_mode(rasterizer_id, nullptr, width, height, &device, &mode))
        return false;
    active_screen.prefs->device_index = device;
    active_screen.prefs->mode_index = mode;
    active_screen.prefs->rasterizer_id = rasterizer_id;
    return true;
}

void game_window_fixture::start_program(const std::vector<test_tag> &extra_tags, void (*before_start)(void),
                                        const std::string &poweruser)
{
    ASSERT_NO_FATAL_FAILURE(write_game_data(extra_tags, poweruser));
    // The hook runs after the data exists but before subsystems register, so it can alter what
    // start-up reads.
    if (before_start) before_start();
    register_built_subsystems();
    // When the procedure exists, the keyboard queue task is turned off, so keyboard input is
    // pulled only by run_frames when it is asked for.
    if (const auto set_keyboard_task = get_action_queue_procedures()->set_keyboard_queue_task_state) set_keyboard_task(false);
    ASSERT_TRUE(open_log_file_at("game.log", "game window test"));
    started = true;
    frame = 0;
    ASSERT_TRUE(start_frame_paced_program(frame_clock)) << read_whole_file("game.log");
    // Three frames must bring the program to the main menu, which the next line requires.
    run_frames(3);
    ASSERT_EQ(game_->state, _game_state_displaying_main_menu) << read_whole_file("game.log");
}

void game_window_fixture::start_map(const char *name, int32_t frames, bool input_ticks)
{
    new_game_data game;
    // Queues the new game's data and sets the running state; the map comes up during the frames
    // that follow.
    get_simulation_game_data(string_to_tag(name), 0, &game);
    set_next_game_data(&game);
    set_game_state(_game_state_running);
    run_frames(frames, input_ticks);
}

void game_window_fixture::run_frames(int32_t count, bool input_ticks)
{
    // With input_ticks, the keyboard queue task runs once before each update, standing in for the
    // task turned off at start.
    for (int32_t i = 0; i < count; ++i, ++frame) input_ticks ? keyboard_queue_task_proc(nullptr) : false, update_everything();
}

void game_window_fixture::player(const std::string &events, int32_t frames)
{
    const std::string command = "DISPLAY=" + server.display + " xdotool " + events;
    // An empty event string runs nothing and counts as success.
    EXPECT_EQ(events.empty() ? 0 : system(command.c_str()), 0) << events;
    // A round trip with the X server before the frames, so the events xdotool sent are on hand to
    // them.
    sdl_window_x_round_trip();
    run_frames(frames);
}

picture game_window_fixture::frozen_frame(bool keep, const std::string &artefact)
{
    if (keep) request_screenshot(_screenshot_type_capture);
    SDL_Event event;
    while (SDL_PollEvent(&event)) queue_input_event_if_necessary(&event);
    draw_frame(0, true);
    ++frame;
    picture shot;
    const char *path = get_last_screenshot_path();
    // Without keep, an empty picture is returned; with it, the screenshot is loaded and, given a
    // name, copied beside the test before it is deleted.
    if (keep && path && shot.load(path) && !artefact.empty()) keep_beside_test(path, artefact);
    if (keep && path) unlink(path);
    return shot;
}

void game_window_fixture::keep_beside_test(const std::string &path, const std::string &name) const
{
    // Written into scratch.previous, not the scratch directory the screenshot came from.
    EXPECT_TRUE(write_file_bytes(std::string(scratch.previous) + "/" + name, read_file_bytes(path))) << name;
}

std::string game_window_fixture::stop_program(void)
{
    // Order matters here: the game is disposed and its dialogs closed while the log is still open,
    // then the GL procedures are cleared and the log is closed before it is read back, and SDL and
    // the X server stop last.
    started = false;
    dispose_vesk_from_old_map();
    if (const close_all_dialogs_procedure close_dialogs = get_close_all_dialogs_procedure()) close_dialogs();
    set_gl_core_procedures(nullptr);
    close_log_file();
    const std::string log = read_whole_file("game.log");
    SDL_Quit();
    server.stop();
    return log;
}
