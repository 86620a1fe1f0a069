#include "logic.h"

// Placeholder until the game state lands.
STATE *init_state(LEVEL *) { return nullptr; }
void shut_down_state(STATE *) {}
int update_logic(STATE *) { return 1; }
int create_blower_array(STATE *) { return 0; }
void destroy_blower_array(STATE *) {}
void free_blower_list(BLOWER_LIST *) {}
