namespace Kavrix
{
    public sealed partial class Device
    {
        /// <summary>Sets a counter's mode (0 to 5). Block 0 numbers the counters flat.</summary>
        public void CounterMode(uint block, uint counter, uint mode)
        {
            KavrixException.Check("CTR_8254Mode", Native.CTR_8254Mode(Index, block, counter, mode));
        }

        /// <summary>Loads a counter's count.</summary>
        public void CounterLoad(uint block, uint counter, ushort count)
        {
            KavrixException.Check("CTR_8254Load", Native.CTR_8254Load(Index, block, counter, count));
        }

        /// <summary>Sets a counter's mode and loads its count in one request.</summary>
        public void CounterModeLoad(uint block, uint counter, uint mode, ushort count)
        {
            KavrixException.Check("CTR_8254ModeLoad", Native.CTR_8254ModeLoad(Index, block, counter, mode, count));
        }

        /// <summary>Reads a counter's present value.</summary>
        public unsafe ushort CounterRead(uint block, uint counter)
        {
            ushort value;
            KavrixException.Check("CTR_8254Read", Native.CTR_8254Read(Index, block, counter, &value));
            return value;
        }

        /// <summary>Puts a square wave on counter 2 of a block and returns the frequency
        /// programmed; 0 or less stops the output (and returns 0).</summary>
        public unsafe double StartOutputFrequency(uint block, double hz)
        {
            double programmed = hz;
            KavrixException.Check("CTR_StartOutputFreq", Native.CTR_StartOutputFreq(Index, block, &programmed));
            return hz <= 0 ? 0 : programmed;
        }
    }
}
