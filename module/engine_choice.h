/* The engine a run uses and its threads, from the environment
 * (LOOKOUT_ENGINE, LOOKOUT_THREADS), refused right after the command line
 * when they make no sense. */
#pragma once

struct EngineChoice {
    bool reference = false;
    int threads = 0; /* 0: one per core */
};

EngineChoice choose_engine();
