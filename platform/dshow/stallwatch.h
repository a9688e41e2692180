// Playback that has stopped moving by itself: the graph is running, nothing is being sought,
// the end has not come, and yet the position stays where it is. Seen with PulseAudio's sink
// as the pipeline's clock after flushing seeks in quick succession: the pipeline reports
// PLAYING while its clock stands still, and stays so through later seeks. Taking the
// pipeline to PAUSED and back makes it pick and start its clock again.
#pragma once

#include <chrono>
#include <optional>

namespace saisei::dshow {

class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    // How long the position may stand still while the graph runs. Far longer than any gap
    // between two frames or audio buffers of a file that plays.
    static constexpr auto Limit = std::chrono::milliseconds(1500);

    // A reading of the position while the graph should be moving; true once it has read the
    // same for Limit.
    bool Stalled(double position, Clock::time_point now)
    {
        if (!last_ || position != *last_) {
            last_ = position;
            since_ = now;
            return false;
        }
        return now - since_ >= Limit;
    }

    // The position is allowed to stand still from here (a seek, a state change, a restart):
    // the next reading starts the count again.
    void Restart() { last_.reset(); }

private:
    std::optional<double> last_;
    Clock::time_point since_;
};

} // namespace saisei::dshow
