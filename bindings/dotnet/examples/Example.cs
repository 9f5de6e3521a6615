// Lists the devices, writes and reads back a digital port, sets a D/A output and runs a
// short continuous acquisition, through the Kavrix assembly. Against real devices or the
// simulator (KAVRIX_BACKEND=sim gives its default bench).
//
// Build: mcs -r:Kavrix.dll Example.cs    Run: mono Example.exe (Kavrix.dll beside it)
using System;
using System.Linq;
using System.Threading;
using Kavrix;

static class Example
{
    static int Main()
    {
        try
        {
            var devices = Device.All();
            if (devices.Count == 0)
            {
                Console.WriteLine("no devices");
                return 3;
            }
            foreach (var device in devices)
            {
                var info = device.Info();
                Console.WriteLine("{0}: PID 0x{1:X4} \"{2}\", {3} digital bytes, {4} counter blocks",
                                  device, info.Pid, info.Name, info.DioBytes, info.CounterBlocks);
            }
            bool ok = true;

            var dio = devices.FirstOrDefault(d => d.Info().DioBytes > 0 && d.Info().CounterBlocks > 0);
            if (dio != null)
            {
                int bytes = (int)dio.Info().DioBytes;
                var pattern = Enumerable.Range(0, bytes).Select(i => (byte)(0x11 * (i + 1))).ToArray();
                dio.ConfigureDigital(false, new byte[] { 0xFF }, new byte[bytes]); // all outputs
                dio.WriteDigital(pattern);
                var back = dio.ReadDigital();
                Console.WriteLine("{0}: wrote {1}, read back {2}", dio, BitConverter.ToString(pattern), BitConverter.ToString(back));
                ok &= back.SequenceEqual(pattern);
            }

            foreach (var device in devices)
            {
                try
                {
                    device.DacWrite(0, 0x8000);
                    Console.WriteLine("{0}: D/A output 0 set to 0x8000", device);
                    break;
                }
                catch (KavrixException e)
                {
                    if (e.Code != ErrorCodes.ERROR_BAD_TOKEN_TYPE)
                        throw;
                    // no D/A outputs on this one
                }
            }

            var adc = devices.FirstOrDefault(d => HasBulkAnalogInput(d));
            if (adc != null)
            {
                adc.SetScanLimits(0, 3);
                long samples = 0;
                int buffers = 0;
                using (var acquisition = adc.StartContinuous(8192, 4, 10000, (buffer, flags) =>
                       {
                           Interlocked.Add(ref samples, buffer.Length);
                           Interlocked.Increment(ref buffers);
                       }))
                {
                    Console.WriteLine("{0}: acquiring channels 0-3 at {1:F1} scans/s", adc, acquisition.Hz);
                    var deadline = DateTime.UtcNow.AddSeconds(20);
                    while (Interlocked.Read(ref samples) < 40000 && DateTime.UtcNow < deadline)
                        Thread.Sleep(10);
                }
                Console.WriteLine("{0}: {1} samples in {2} buffers", adc, Interlocked.Read(ref samples), buffers);
                ok &= Interlocked.Read(ref samples) >= 40000;
            }
            return ok ? 0 : 1;
        }
        catch (KavrixException e)
        {
            Console.Error.WriteLine(e.Message);
            return 1;
        }
    }

    // The bulk A/D devices have a configuration block of 20 bytes or more.
    static bool HasBulkAnalogInput(Device device)
    {
        try
        {
            return device.GetAdcConfig().Length >= 20;
        }
        catch (KavrixException)
        {
            return false;
        }
    }
}
