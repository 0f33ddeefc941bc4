// The lab's machine, as the state is saved and as the page restores it:
// both must agree on memory and devices, or the state does not fit.
export const options = {
    memory_size: 256 * 1024 * 1024,
    vga_memory_size: 2 * 1024 * 1024,
    filesystem: {},
    uart1: true, // the page's terminal's size, after the first
    // Crypto self-tests cost seconds under emulation; init_on_free zeroes
    // freed memory (the unpacked initramfs among it), which the saved
    // state then compresses to nothing. The page slows and stops the
    // machine (at rest, in a hidden tab), which the kernel's lockup, stall
    // and hung-task detectors would take for a hung CPU: they are off, and
    // the kernel's messages go to dmesg alone, never to the learner's
    // console (loglevel=0).
    cmdline: "console=ttyS0 quiet loglevel=0 cryptomgr.notests init_on_free=1 tsc=reliable mitigations=off random.trust_cpu=on " +
        "nowatchdog nosoftlockup rcupdate.rcu_cpu_stall_suppress=1 sysctl.kernel.hung_task_timeout_secs=0 rdinit=/init",
    disable_keyboard: true,
    disable_mouse: true,
    disable_speaker: true,
    screen_container: null,
    acpi: false,
    log_level: 0,
};
