/*
 * Builds scripted main-loop passes that work a modal dialog. Each helper queues steps with
 * add_script_step, and every step looks up the modal dialog only when its pass runs, not when it
 * is queued. A press or click is followed by idle passes so that it completes before the next
 * queued step. pass_until keeps a single step alive by requeuing it from its own before hook. The
 * condition and its hang guard are shared through file-level state until the condition holds or
 * the guard is spent.
 */
#include "support/dialog_script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bitmap_dialogs/bitmap_dialogs.h"
#include "bitmap_dialogs/dialogs_private.h"
#include "bitmap_dialogs/list_control.h"
#include "support/machine_pace.h"

script_step on_dialog(std::function<void(dialog_data *)> work)
{
    // The modal dialog is fetched inside the lambda, so a dialog opened by earlier passes is the
    // one worked; the action itself stays the test action.
    return call_step([work](action_data &) { work(get_modal_dialog()); }, make_test_action());
}

void inspect(std::function<void(dialog_data *)> work)
{
    add_script_step(on_dialog(work));
}

void settle(int passes)
{
    for (int i = 0; i < passes; ++i) add_script_step(action_step(make_test_action()));
}

void press(int16_t item)
{
    add_script_step(on_dialog([item](dialog_data *dialog) {
        if (dialog) press_item(dialog, nullptr, item);
        else ADD_FAILURE() << "no modal dialog to press item " << item << " of";
    }));
    settle();
}

void click_row(int16_t item, std::function<int16_t(dialog_data *)> row_of)
{
    // Shared by the press and release steps, so the release lands at the same dialog-relative
    // point the press used.
    auto at = std::make_shared<point2d>();
    add_script_step(call_step(
        [=](action_data &action) {
            dialog_data *dialog = get_modal_dialog();
            if (!dialog)
            {
                ADD_FAILURE() << "no modal dialog to click item " << item << " of";
                return;
            }
            const int16_t row = row_of(dialog);
            rectangle2d bounds;
            get_dialog_item_bounds(dialog, item, &bounds);
            bool found = false;
            // Scans one pixel line at a time down the list, 8 pixels in from its left edge, and
            // stops at the first y that hits the wanted row; a negative row skips the scan and is
            // reported as not on show.
            for (int16_t y = bounds.top; row >= 0 && y < bounds.bottom && !found; ++y)
            {
                const point2d point = {(int16_t)(bounds.left + 8), y};
                if (bitmap_list_get_row_at_point(dialog, item, point, nullptr) == row)
                {
                    // A little inside the row, clear of its edge.
                    *at = {point.x, (int16_t)(y + 2)};
                    found = true;
                }
            }
            if (!found) ADD_FAILURE() << "row " << row << " of item " << item << " is not on show";
            // Points are dialog-relative, so the dialog's bounds are added for the click; when the
            // row was not found the click still goes out at whatever `at` holds.
            action = make_click_action((int16_t)(dialog->bounds.left + at->x), (int16_t)(dialog->bounds.top + at->y));
        },
        make_test_action()));
    add_script_step(call_step(
        [=](action_data &action) {
            dialog_data *dialog = get_modal_dialog();
            // Without a dialog no release is sent and the pass stays a test action.
            if (!dialog) return;
            action = make_release_action((int16_t)(dialog->bounds.left + at->x), (int16_t)(dialog->bounds.top + at->y));
        },
        make_test_action()));
    settle();
}

namespace
{
std::function<bool()> passing_done;
std::unique_ptr<hang_net> passing_net;

void keep_passing(action_data &)
{
    // On either exit, eight grace passes are granted instead of a step being queued, so the chain
    // of requeued steps ends here.
    if (passing_done() || (passing_net->spent() && !passing_done()))
    {
        grant_script_grace_passes(8);
        return;
    }
    // Yields so the peer threads get the processor; each pass queues exactly one successor, so
    // only one of these steps is ever waiting.
    std::this_thread::yield();
    script_step step = idle_step(0);
    step.before = keep_passing;
    add_script_step(step);
}
} // namespace

void pass_until(std::function<bool()> done)
{
    passing_done = std::move(done);
    // A fresh one-minute guard per call; a second pass_until replaces the first one's condition
    // and guard.
    passing_net.reset(new hang_net(std::chrono::seconds(60)));
    script_step step = idle_step(0);
    step.before = keep_passing;
    add_script_step(step);
}
