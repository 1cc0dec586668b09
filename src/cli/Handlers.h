#pragma once
// Command handlers, one source file per command family (cmd_<family>.cpp).
// Each takes the parsed arguments and either returns (exit code 0) or ends
// the run through exitRun with its exit code.

#include "cli/Args.h"

namespace qrv::cli {

// cmd_info.cpp
void func_argparse_info(const ParsedArgs& args);
void func_argparse_chip(const ParsedArgs& args);
void func_argparse_chip_radio(const ParsedArgs& args);
void func_argparse_chip_support(const ParsedArgs& args);

// cmd_flash.cpp
void func_argparse_swd_lock(const ParsedArgs& args);
void func_argparse_swd_unlock(const ParsedArgs& args);
void func_argparse_swd_reboot(const ParsedArgs& args);
void func_argparse_swd_flash_pageerase(const ParsedArgs& args);
void func_argparse_swd_masserase(const ParsedArgs& args);
void func_argparse_swd_flash_erase_user_data(const ParsedArgs& args);
void func_argparse_swd_flash_write(const ParsedArgs& args);
void func_argparse_swd_flash_read(const ParsedArgs& args);
void func_argparse_swd_flash(const ParsedArgs& args);

// cmd_slots.cpp
void func_argparse_slots(const ParsedArgs& args);
void func_argparse_load_image(const ParsedArgs& args);
void func_argparse_reset_slots(const ParsedArgs& args);

// cmd_keys.cpp
void func_argparse_keys(const ParsedArgs& args);
void func_argparse_load_key(const ParsedArgs& args);
void func_argparse_clear_key(const ParsedArgs& args);
void func_argparse_storage(const ParsedArgs& args);

// cmd_update.cpp
void func_argparse_update(const ParsedArgs& args);
void func_argparse_update_app(const ParsedArgs& args);
void func_argparse_update_bootloader(const ParsedArgs& args);
void func_argparse_update_se(const ParsedArgs& args);

// cmd_production.cpp
void func_argparse_app(const ParsedArgs& args);

// cmd_presets.cpp
void func_argparse_info_preset(const ParsedArgs& args);
void func_argparse_set_preset(const ParsedArgs& args);
void func_argparse_reset_preset(const ParsedArgs& args);

// cmd_log.cpp
void func_argparse_log_get(const ParsedArgs& args);
void func_argparse_log_reset(const ParsedArgs& args);

// cmd_config.cpp
void func_argparse_config_speed(const ParsedArgs& args);
void func_argparse_idc_set(const ParsedArgs& args);
void func_argparse_buttons(const ParsedArgs& args);
void func_argparse_button_set(const ParsedArgs& args);
void func_argparse_rtcc_set(const ParsedArgs& args);

// cmd_file.cpp
void func_argparse_pkqrv(const ParsedArgs& args);
void func_argparse_sign(const ParsedArgs& args);
void func_argparse_extract(const ParsedArgs& args);
void func_argparse_gbl_create_key(const ParsedArgs& args);

// cmd_radio.cpp
void func_argparse_radiotest(const ParsedArgs& args);
void func_argparse_radio_manual(const ParsedArgs& args);
void func_argparse_radio_stop(const ParsedArgs& args);
void func_argparse_radio_tune(const ParsedArgs& args);

// cmd_webport.cpp
void func_argparse_web_port(const ParsedArgs& args);

}  // namespace qrv::cli
