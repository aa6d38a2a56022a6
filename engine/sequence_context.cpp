/*
 * Spares the phases a null check before each event.
 */
#include "engine/sequence_context.h"

RunObserver& EventsOf(SequenceContext& run) {
    static RunObserver nobody;
    return run.Events != nullptr ? *run.Events : nobody;
}
