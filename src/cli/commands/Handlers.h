#pragma once
// Command handlers, one source file per command family (cmd_<family>.cpp),
// each with the command word it serves. A handler takes the parsed arguments
// and either returns (exit code 0) or ends the run through exitRun with its
// exit code.

#include "cli/parse/Args.h"

namespace qrv::cli {

// cmd_info.cpp
void func_argparse_info(const ParsedArgs& args);          // info
void func_argparse_chip(const ParsedArgs& args);          // chipInfo
void func_argparse_chip_radio(const ParsedArgs& args);    // chipRadio
void func_argparse_chip_support(const ParsedArgs& args);  // chipSupport

// cmd_flash.cpp
void func_argparse_swd_lock(const ParsedArgs& args);                   // chipLock
void func_argparse_swd_unlock(const ParsedArgs& args);                 // chipUnlock
void func_argparse_swd_reboot(const ParsedArgs& args);                 // chipReboot
void func_argparse_swd_flash_pageerase(const ParsedArgs& args);        // erasePage
void func_argparse_swd_masserase(const ParsedArgs& args);              // eraseMass
void func_argparse_swd_flash_erase_user_data(const ParsedArgs& args);  // eraseUserData
void func_argparse_swd_flash_write(const ParsedArgs& args);            // flashData
void func_argparse_swd_flash_read(const ParsedArgs& args);             // flashRead
void func_argparse_swd_flash(const ParsedArgs& args);                  // flashFile

// cmd_slots.cpp
void func_argparse_slots(const ParsedArgs& args);        // slotInfo
void func_argparse_load_image(const ParsedArgs& args);   // slotStore
void func_argparse_reset_slots(const ParsedArgs& args);  // slotReset

// cmd_keys.cpp
void func_argparse_keys(const ParsedArgs& args);       // keyInfo
void func_argparse_load_key(const ParsedArgs& args);   // keyStore
void func_argparse_clear_key(const ParsedArgs& args);  // keyReset
void func_argparse_storage(const ParsedArgs& args);    // storageInfo

// cmd_update.cpp
void func_argparse_update(const ParsedArgs& args);             // update
void func_argparse_update_app(const ParsedArgs& args);         // update_app
void func_argparse_update_bootloader(const ParsedArgs& args);  // update_bootloader
void func_argparse_update_se(const ParsedArgs& args);          // update_se

// cmd_production.cpp
void func_argparse_app(const ParsedArgs& args);  // flashProduct

// cmd_presets.cpp
void func_argparse_info_preset(const ParsedArgs& args);   // presetInfo
void func_argparse_set_preset(const ParsedArgs& args);    // presetSet
void func_argparse_reset_preset(const ParsedArgs& args);  // presetReset

// cmd_log.cpp
void func_argparse_log_get(const ParsedArgs& args);    // logInfo
void func_argparse_log_reset(const ParsedArgs& args);  // logReset

// cmd_config.cpp
void func_argparse_config_speed(const ParsedArgs& args);  // configSpeed
void func_argparse_idc_set(const ParsedArgs& args);       // pinoutSet
void func_argparse_buttons(const ParsedArgs& args);       // buttonInfo
void func_argparse_button_set(const ParsedArgs& args);    // buttonSet
void func_argparse_rtcc_set(const ParsedArgs& args);      // rtcSet

// cmd_file.cpp
void func_argparse_pkqrv(const ParsedArgs& args);           // fileInfo
void func_argparse_sign(const ParsedArgs& args);            // fileSign
void func_argparse_extract(const ParsedArgs& args);         // fileExtract
void func_argparse_gbl_create_key(const ParsedArgs& args);  // fileGenKey

// cmd_radio.cpp
void func_argparse_radiotest(const ParsedArgs& args);     // radioTest
void func_argparse_radio_manual(const ParsedArgs& args);  // radioSendPacked
void func_argparse_radio_stop(const ParsedArgs& args);    // radioStop
void func_argparse_radio_tune(const ParsedArgs& args);    // radioTune

// cmd_webport.cpp
void func_argparse_web_port(const ParsedArgs& args);  // webPort

// cmd_list.cpp
void func_argparse_list(const ParsedArgs& args);  // list

// cmd_ledger.cpp
void func_argparse_ledger(const ParsedArgs& args);  // ledger

}  // namespace qrv::cli
