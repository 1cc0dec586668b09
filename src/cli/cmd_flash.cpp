#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_swd_lock(const ParsedArgs&) { notAvailable("chipLock"); }

void func_argparse_swd_unlock(const ParsedArgs&) { notAvailable("chipUnlock"); }

void func_argparse_swd_reboot(const ParsedArgs&) { notAvailable("chipReboot"); }

void func_argparse_swd_flash_pageerase(const ParsedArgs&) { notAvailable("erasePage"); }

void func_argparse_swd_masserase(const ParsedArgs&) { notAvailable("eraseMass"); }

void func_argparse_swd_flash_erase_user_data(const ParsedArgs&) { notAvailable("eraseUserData"); }

void func_argparse_swd_flash_write(const ParsedArgs&) { notAvailable("flashData"); }

void func_argparse_swd_flash_read(const ParsedArgs&) { notAvailable("flashRead"); }

void func_argparse_swd_flash(const ParsedArgs&) { notAvailable("flashFile"); }

}  // namespace qrv::cli
