// The lab's machine, as the state is saved and as the page restores it:
// both must agree on memory and devices, or the state does not fit.
export const options = {
    memory_size: 256 * 1024 * 1024,
    vga_memory_size: 2 * 1024 * 1024,
    filesystem: {},
    uart1: true, // the page's terminal's size, after the first
    // Crypto self-tests cost seconds under emulation; init_on_free zeroes
    // freed memory (the unpacked initramfs among it), which the saved
    // state then compresses to nothing.
    cmdline: "console=ttyS0 quiet loglevel=3 cryptomgr.notests init_on_free=1 tsc=reliable mitigations=off random.trust_cpu=on rdinit=/init",
    disable_keyboard: true,
    disable_mouse: true,
    disable_speaker: true,
    screen_container: null,
    acpi: false,
    log_level: 0,
};
