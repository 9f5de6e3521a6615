# What each example must print against the default bench (KAVRIX_BACKEND=sim): device
# 0x8001 "DIO-32 counter simulated", 0x8140 "ADC-16 bulk simulated" (inputs without a
# signal read 0.25 V + 0.05 V x channel), 0x4002 "DAC waveform simulated", 0x800F.
foreach(lang c python)
  example(list_devices ${lang} EXPECT
    "device [0-9]+: PID 0x8001 \"DIO-32 counter simulated\", 4 digital bytes, 3 counters, serial 0x00000000DEADBEEF"
    "device [0-9]+: PID 0x8140 \"ADC-16 bulk simulated\", [0-9]+ digital bytes, [0-9]+ counters, serial 0x0000000000A0C140"
    "device [0-9]+: PID 0x4002 \"DAC waveform simulated\""
    "device [0-9]+: PID 0x800F \"DIO stream simulated\"")
  example(digital_io ${lang} EXPECT "port: A5 02 00 00\n" "bit 9: 1\n")
  example(scan_volts ${lang} EXPECT "channel 0: 0\\.2[45][0-9]* V" "channel 3: 0\\.(39|40)[0-9]* V"
    "channel 7: 0\\.(59|60)[0-9]* V")
  example(dac_waveform ${lang} EXPECT "10000 points sent at 10000\\.000 Hz, checksum 2047[0-9][0-9][0-9][0-9]\n")
  # The default bench's device waiting for firmware comes back as 0x8040 in slot 5.
  example(firmware_upload ${lang} ARGS ${firmware_list} EXPECT "firmware loaded into 1 device"
    "devices after: (0x0000003F|\\[.*'0x8070', '0x8040'\\])")
  # The loaded device comes back with bit 15 of its product ID set, in a slot of its own.
  example(firmware_upload ${lang} BENCH waiting.json ARGS ${firmware_list} EXPECT "firmware loaded into 1 device"
    "devices after: (0x00000003|\\['0x8001', '0x8040'\\])")
endforeach()
foreach(lang cpp python)
  example(counter_frequency ${lang} EXPECT "asked 1000\\.000 Hz, counter output 1000\\.000 Hz" "output stopped")
  example(continuous_callback ${lang} EXPECT "acquiring at 10000\\.0 scans/s \\(40000 samples/s: 4 channels, 1 conversion each\\)"
    "received [0-9]+ samples in [0-9]+ buffers")
  example(ring_to_csv ${lang} EXPECT "scan,ch0,ch1,ch2,ch3\n0,0\\.2[45][0-9]*,0\\.(29|30)[0-9]*,0\\.3[45][0-9]*,0\\.(39|40)[0-9]*\n"
    "\n199,[-0-9.,]+\n" "200 scans at 1000\\.0 scans/s written")
endforeach()
